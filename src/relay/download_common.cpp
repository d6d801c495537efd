#include "relay/download_common.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "base/file_io.h"
#include "relay/failure_words.h"
#include "relay/http_validators.h"

namespace tw {

namespace {
constexpr int64_t mebibyte = 1048576;
}  // namespace

std::string preparingText(int64_t total) {
  char text[96];
  std::snprintf(text, sizeof text, "准备下载（%.0f MB）...", static_cast<double>(total) / 1024 / 1024);
  return text;
}

int progressPercent(int64_t done, int64_t total) { return total > 0 ? static_cast<int>(done * 100 / total) : 0; }

std::string progressText(int64_t done, int64_t total) {
  char text[128];
  std::snprintf(text, sizeof text, "已下载 %d%%（%d MB / %d MB）", progressPercent(done, total),
                static_cast<int>(done / mebibyte), static_cast<int>(total / mebibyte));
  return text;
}

std::string retryText(int seconds, int retry) {
  char text[128];
  std::snprintf(text, sizeof text, "连接中断，%d 秒后重试（第 %d 次）...", seconds, retry);
  return text;
}

std::string answerStatusText(int status, bool ranged) {
  const std::string code = "（状态码 " + std::to_string(status) + "）";
  if (status == 429) return "服务器拒绝了过多的请求" + code;
  if (status == 503) return "服务器暂时无法提供服务" + code;
  if (ranged && isServerError(status)) return "服务器内部出错" + code;
  return ranged ? "服务器不支持分段下载" + code : "服务器返回 " + std::to_string(status) + downloadStatusWords(status);
}

bool TrySchedule::begin() {
  if (tries_ >= downloadTries) return false;
  if (uncounted_) {
    afterFailure_ = false;
    pause_ = asked_;
  } else if (tries_ == 0) {
    afterFailure_ = false;
    pause_ = std::chrono::milliseconds(0);
  } else {
    afterFailure_ = true;
    const std::chrono::milliseconds scheduled =
        delivered_ ? std::chrono::milliseconds(0) : std::chrono::seconds(retryPauseSeconds[static_cast<size_t>(tries_ - 1)]);
    pause_ = std::max(scheduled, asked_);
  }
  ++tries_;
  delivered_ = uncounted_ = false;
  asked_ = std::chrono::milliseconds(0);
  return true;
}

void TrySchedule::uncount() {
  --tries_;
  uncounted_ = true;
}

void Signal::give() {
  {
    std::lock_guard lock(mutex_);
    given_ = true;
  }
  changed_.notify_all();
}

bool Signal::isGiven() {
  std::lock_guard lock(mutex_);
  return given_;
}

bool Signal::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_until(lock, deadline, [&] { return given_; });
}

std::string formatInt64(const char* format, long long a, long long b) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

HttpRequest downloadRequest(const std::string& url, const char* method, const DownloadOptions& options) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.idleLimit = options.idleLimit;
  return request;
}

void logLine(const DownloadOptions& options, const std::string& line) {
  if (options.log) options.log(line);
}

void logFailedTry(const DownloadOptions& options, const std::string& what, const TrySchedule& tries,
                  const std::string& why) {
  logLine(options, what + "第 " + std::to_string(tries.number() - 1) + " 次尝试失败：" + why + "，" +
                       std::to_string(tries.pauseSeconds()) + " 秒后重试");
}

void pauseFor(const DownloadOptions& options, std::chrono::milliseconds d) {
  if (options.pause) options.pause(d);
  else std::this_thread::sleep_for(d);
}

void removeIfPresent(const std::string& path) {
  if (pathExists(path)) (void)removeFile(path);
}

}  // namespace tw
