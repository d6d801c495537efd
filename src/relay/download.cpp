#include "relay/download.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/text.h"
#include "relay/file.h"
#include "relay/url.h"

namespace tw {

namespace {

constexpr int64_t mebibyte = 1048576;

std::string formatInt64(const char* format, long long a, long long b) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

HttpRequest downloadRequest(const std::string& url, const char* method) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.idleLimit = downloadIdleLimit;
  return request;
}

// Exactly "bytes first-last/total". A total other than the probe's, or "*", means the bytes may
// come from another version of the file than the other parts.
bool contentRangeIs(const std::optional<std::string>& value, int64_t first, int64_t last, int64_t total) {
  if (!value) return false;
  long long a = 0, b = 0, t = 0;
  int used = 0;
  if (std::sscanf(value->c_str(), "bytes %lld-%lld/%lld%n", &a, &b, &t, &used) != 3) return false;
  if (static_cast<size_t>(used) != value->size()) return false;
  return a == first && b == last && t == total;
}

// The window's three operations, or nothing when it did not open.
struct Window {
  ProgressHandle handle;
  void text(const std::string& t) const {
    if (handle.opened) handle.setText(t);
  }
  void value(int v) const {
    if (handle.opened) handle.setValue(v);
  }
  void close() const {
    if (handle.opened) handle.close();
  }
};

// Sends done() once; the reporter wakes at once instead of sleeping out its tick.
struct DoneSignal {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  void give() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    changed.notify_all();
  }
  // False when the signal came before the deadline.
  bool waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return !changed.wait_until(lock, deadline, [&] { return done; });
  }
};

void runReporter(DoneSignal& signal, const Window& window, const std::atomic<int64_t>& counter, int64_t total) {
  auto next = std::chrono::steady_clock::now() + downloadReportPeriod;
  while (signal.waitUntil(next)) {
    next += downloadReportPeriod;
    const int64_t done = counter.load();
    if (total > 0) {
      window.value(progressPercent(done, total));
      window.text(progressText(done, total));
    }
  }
}

// Counts running parts; the coordinator waits for zero.
struct CompletionCount {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  void add() {
    std::lock_guard lock(mutex);
    ++running;
  }
  void finish() {
    {
      std::lock_guard lock(mutex);
      --running;
    }
    changed.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running == 0; });
  }
};

}  // namespace

std::array<PartRange, 4> partLayout(int64_t total) {
  const int64_t quarter = total / 4;
  std::array<PartRange, 4> parts;
  for (int i = 0; i < 4; ++i) {
    parts[i].first = i * quarter;
    parts[i].last = i == 3 ? total - 1 : i * quarter + quarter - 1;
  }
  return parts;
}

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

std::string fileValidator(const HttpResponse& probe) {
  // A weak ETag may not be used in If-Range: the server would then always send the whole file.
  if (std::optional<std::string> etag = probe.header("ETag");
      etag && !etag->empty() && !startsWith(*etag, "W/") && isHeaderValueText(*etag))
    return *etag;
  if (std::optional<std::string> date = probe.header("Last-Modified"); date && !date->empty() && isHeaderValueText(*date))
    return *date;
  return {};
}

// An error when the answer names a version of the file other than the probed one (`validator`
// is the probe's strong ETag, else its Last-Modified); none when it names the same or none.
Status otherVersion(const HttpResponse& response, const std::string& validator) {
  if (validator.empty()) return ok;
  const bool byTag = validator.front() == '"';
  const std::optional<std::string> sent = response.header(byTag ? "ETag" : "Last-Modified");
  if (!sent || *sent == validator) return ok;
  return makeError(std::string("服务器上的安装包在下载期间已更换（") + (byTag ? "ETag" : "Last-Modified") + " 由 " +
                   validator + " 变为 " + (isHeaderValueText(*sent) ? *sent : std::string("?")) + "）");
}

bool rangedDownloadAllowed(const Result<HttpResponse>& probe) {
  return probe && probe->status == 200 && probe->header("Accept-Ranges") == std::optional<std::string>("bytes") &&
         probe->contentLength > 0;
}

Status downloadWithProgress(const std::string& url, const std::string& destPath, const HttpTransport& http,
                            const OpenProgress& openProgress) {
  Result<HttpResponse> probe = http(downloadRequest(url, "HEAD"));
  const bool ranged = rangedDownloadAllowed(probe);
  if (probe) probe->body.close();
  // A failed probe is not reported: the single stream meets the same problem and says so.
  if (ranged) return downloadParallel(url, destPath, probe->contentLength, fileValidator(*probe), http, openProgress);
  const int64_t probedLength = probe && probe->status == 200 && probe->contentLength > 0 ? probe->contentLength : -1;
  return downloadSingle(url, destPath, probedLength, http, openProgress);
}

Status downloadSingle(const std::string& url, const std::string& destPath, int64_t probedLength,
                      const HttpTransport& http, const OpenProgress& openProgress) {
  Result<HttpResponse> response = http(downloadRequest(url, "GET"));
  if (!response) return wrapError("请求失败：", response.error());
  HttpBody& body = response->body;
  if (response->status != 200) {
    body.close();
    return makeError("服务器返回 " + std::to_string(response->status));
  }
  const int64_t length = response->contentLength;
  // A body without a length of its own (chunked) still has to match what the probe announced.
  const int64_t expected = length >= 0 ? length : probedLength;
  Window window{openProgress ? openProgress(downloadWindowTitle, 100) : ProgressHandle{}};
  window.text("正在下载，请稍候...");

  Result<FileHandle> file = createFileTruncated(destPath);
  if (!file) {
    window.close();
    body.close();
    return wrapError("创建文件失败：", file.error());
  }
  // Closing order on every way out: the file, the window, the body.
  auto finish = [&](Status result) {
    closeFile(*file);
    window.close();
    body.close();
    return result;
  };

  std::vector<char> buffer(downloadBufferSize);
  int64_t done = 0;
  for (;;) {
    const BodyRead read = body.read(buffer);
    if (read.count > 0) {
      if (Status written = writeFileAt(*file, done, std::span<const char>(buffer.data(), read.count)))
        return finish(wrapError("写入失败：", *written));
      done += static_cast<int64_t>(read.count);
      if (length > 0) {
        window.value(progressPercent(done, length));
        window.text(progressText(done, length));
      }
    }
    if (read.error) return finish(wrapError("下载中断：", *read.error));
    if (expected >= 0 && done > expected)
      return finish(wrapError("下载中断：", makeError(formatInt64("收到的数据超过应有的 %lld 字节", expected, 0))));
    if (read.end) {
      if (expected >= 0 && done != expected)
        return finish(wrapError(
            "下载中断：", makeError(formatInt64("连接在收到 %lld 字节后结束（应为 %lld 字节）", done, expected))));
      window.value(100);
      return finish(ok);
    }
  }
}

Status downloadRange(const std::string& url, const std::string& destPath, const PartRange& part, int64_t total,
                     const std::string& validator, std::atomic<int64_t>& counter, const HttpTransport& http) {
  const int64_t first = part.first, last = part.last;
  HttpRequest request = downloadRequest(url, "GET");
  // A request that cannot be built reports the HTTP layer's own error, not a failed request.
  if (Result<Url> parsed = parseUrl(url); !parsed) return requestError(request, parsed.error().message);
  request.headers.emplace_back("Range", formatInt64("bytes=%lld-%lld", first, last));
  // A file that changed since the probe then comes whole (200), and the part fails on its status.
  if (!validator.empty()) request.headers.emplace_back("If-Range", validator);
  Result<HttpResponse> response = http(request);
  if (!response) return wrapError("请求失败：", response.error());
  HttpBody& body = response->body;
  if (response->status != 206) {
    body.close();
    // Behind If-Range, the whole file instead of the part is how a server says the file is no
    // longer the probed one; when it names the new version, say so rather than blame ranges.
    if (response->status == 200)
      if (Status replaced = otherVersion(*response, validator)) return replaced;
    return makeError("服务器不支持分段下载（状态码 " + std::to_string(response->status) + "）");
  }
  // A 206 for another range would put its bytes in the wrong place of the file.
  const std::optional<std::string> stated = response->header("Content-Range");
  if (!contentRangeIs(stated, first, last, total)) {
    body.close();
    return makeError(formatInt64("服务器返回的分段范围不符（请求 bytes %lld-%lld，收到 ", first, last) +
                     (stated ? *stated : std::string("无")) + "）");
  }
  // A server that ignores If-Range still names the version it sent: a same-sized new file
  // would otherwise slip past the Content-Range check.
  if (Status replaced = otherVersion(*response, validator)) {
    body.close();
    return replaced;
  }
  Result<FileHandle> file = openFileForWriting(destPath);
  if (!file) {
    body.close();
    return wrapError("打开文件失败：", file.error());
  }
  auto finish = [&](Status result) {
    closeFile(*file);
    body.close();
    return result;
  };

  const int64_t expected = last - first + 1;
  std::vector<char> buffer(downloadBufferSize);
  int64_t position = first;
  for (;;) {
    const BodyRead read = body.read(buffer);
    int64_t count = static_cast<int64_t>(read.count);
    const bool overflow = position - first + count > expected;
    if (overflow) count = expected - (position - first);  // never write into another part's region
    if (count > 0) {
      if (Status written = writeFileAt(*file, position, std::span<const char>(buffer.data(), size_t(count))))
        return finish(wrapError("写入失败：", *written));
      counter.fetch_add(count);
      position += count;
    }
    if (overflow)
      return finish(makeError(formatInt64("分段数据超出请求范围（应为 %lld 字节）", expected, 0)));
    if (read.error) return finish(wrapError("读取中断：", *read.error));
    if (read.end) {
      const int64_t received = position - first;
      if (received != expected)
        return finish(makeError(formatInt64("分段数据不完整（应为 %lld 字节，实收 %lld 字节）", expected, received)));
      return finish(ok);
    }
  }
}

Status downloadParallel(const std::string& url, const std::string& destPath, int64_t total,
                        const std::string& validator, const HttpTransport& http, const OpenProgress& openProgress) {
  {
    Result<FileHandle> file = createFileTruncated(destPath);
    if (!file) return wrapError("创建文件失败：", file.error());
    markSparse(*file);  // before the length, or the parts' first writes wait for zero-filling
    Status sized = setFileLength(*file, total);
    closeFile(*file);
    if (sized) return wrapError("预分配空间失败：", *sized);
  }
  Window window{openProgress ? openProgress(downloadWindowTitle, 100) : ProgressHandle{}};
  window.text(preparingText(total));

  std::atomic<int64_t> counter{0};
  DoneSignal doneSignal;
  std::thread reporter([&] { runReporter(doneSignal, window, counter, total); });

  const std::array<PartRange, 4> parts = partLayout(total);
  std::array<Status, 4> errors;
  CompletionCount running;
  std::vector<std::thread> workers;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;  // only below 4 bytes: nothing to fetch, nothing to fail
    running.add();
    workers.emplace_back([&, i] {
      errors[i] = downloadRange(url, destPath, parts[i], total, validator, counter, http);
      running.finish();
    });
  }
  running.wait();
  for (std::thread& worker : workers) worker.join();

  // The reporter ends before the final update, so no late tick shows less than 100.
  doneSignal.give();
  reporter.join();
  window.value(100);
  window.close();

  for (const Status& error : errors)
    if (error) return error;
  return ok;
}

}  // namespace tw
