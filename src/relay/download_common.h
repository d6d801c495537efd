// What the probe, the single stream and the ranged parts share: the download's constants and
// hooks, its texts, the progress window, the try schedule, and the one place where an answer's
// status becomes the text a user may finally see.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "relay/http.h"
#include "ui/dialogs.h"

namespace tw {

inline constexpr size_t downloadBufferSize = 262144;
// A server that sends nothing for this long cuts the try: the wizard has no Cancel, and a retry
// from the next byte costs one request. WinHTTP's own receive time-out has the same length.
inline constexpr std::chrono::milliseconds downloadIdleLimit{30000};
inline constexpr std::chrono::milliseconds downloadReportPeriod{300};
inline constexpr const char* downloadWindowTitle = "正在下载 ChatGPT";
// Tries per part (and for the single stream and the probe) in all, and the pauses before the
// second to fifth.
inline constexpr int downloadTries = 5;
inline constexpr std::array<int, 4> retryPauseSeconds{1, 2, 4, 8};
// The record of a ranged download is brought up to date after this much progress of all parts.
inline constexpr int64_t downloadRecordEvery = 16LL << 20;

// The hooks of a download. Empty members keep the product's behaviour.
struct DownloadOptions {
  // The pause before a retry; tests shorten it. Empty: a real wait, cut short when the download
  // falls back to one stream.
  std::function<void(std::chrono::milliseconds)> pause;
  std::function<void(const std::string&)> log;  // one line per retry, fallback and continuation
  std::chrono::milliseconds idleLimit = downloadIdleLimit;
  int64_t recordEvery = downloadRecordEvery;
  // Called with the probe's length, when it gives one, and the bytes of it an earlier run left
  // that this one continues from, before anything is written; its error ends the download as it
  // is (a disk too full for the package, say).
  std::function<Status(int64_t size, int64_t onDisk)> checkSize;
};

std::string preparingText(int64_t total);                 // "准备下载（%.0f MB）..."
int progressPercent(int64_t done, int64_t total);         // done × 100 / total, rounded down
std::string progressText(int64_t done, int64_t total);   // "已下载 %d%%（%d MB / %d MB）"
std::string retryText(int seconds, int retry);           // "连接中断，%d 秒后重试（第 %d 次）..."

// The text of an answer with an unexpected status; `ranged`: it answered one part's range.
// Every status the download gives up on reaches the user through here.
std::string answerStatusText(int status, bool ranged);

// The tries of one request and the pauses before them. A try that delivered bytes was cut on a
// line that works: the next one goes at once, as aria2 and browsers do; tries that got nothing
// wait 1, 2, 4 and 8 s, or longer when the server asked for it with Retry-After.
class TrySchedule {
 public:
  // Begins the next try; false when all are spent.
  [[nodiscard]] bool begin();
  int number() const { return tries_; }  // of the try begun, from 1
  // Whether the try begun follows a failed one (which the caller logs), and the pause before it.
  bool afterFailure() const { return afterFailure_; }
  std::chrono::milliseconds pause() const { return pause_; }
  int pauseSeconds() const { return static_cast<int>(pause_.count() / 1000); }  // as the user is told
  void delivered() { delivered_ = true; }
  void serverAsked(std::chrono::milliseconds wait) { asked_ = wait; }
  // The try begun does not count: the server turned it away for a limit of its own. The next
  // one has the same number and waits only for what the server asked.
  void uncount();

 private:
  int tries_ = 0;
  bool delivered_ = false;
  bool uncounted_ = false;
  bool afterFailure_ = false;
  std::chrono::milliseconds asked_{0};
  std::chrono::milliseconds pause_{0};
};

// The window's three operations, or nothing when it did not open.
struct Window {
  ProgressHandle handle;
  void open(const OpenProgress& openProgress) {
    if (!handle.opened && openProgress) handle = openProgress(downloadWindowTitle, 100);
  }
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

// A one-shot signal that also serves as an interruptible clock for waits.
class Signal {
 public:
  void give();
  bool isGiven();
  // False when the signal came before the deadline.
  [[nodiscard]] bool waitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool given_ = false;
};

std::string formatInt64(const char* format, long long a, long long b);
HttpRequest downloadRequest(const std::string& url, const char* method, const DownloadOptions& options);
void logLine(const DownloadOptions& options, const std::string& line);
// Logs the failed try before the one `tries` has begun: "<what>第 N 次尝试失败：<why>，S 秒后重试".
void logFailedTry(const DownloadOptions& options, const std::string& what, const TrySchedule& tries,
                  const std::string& why);
// options.pause, else a real wait.
void pauseFor(const DownloadOptions& options, std::chrono::milliseconds d);
void removeIfPresent(const std::string& path);

}  // namespace tw
