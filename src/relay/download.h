// The package download: one probe, then four parallel byte ranges when the server allows it,
// else one stream. Each shows its own progress window and ends with one error value.
//
// Home and mobile lines drop connections and stall; a download of hundreds of MB must live with
// that. A part (or the single stream) cut for a transient reason is asked again for the bytes it
// still lacks; a server whose ranges cannot be trusted gets one more chance as a single stream;
// and a ranged download that fails leaves its partial file and a record beside it, so that the
// next run continues where this one stopped. Nothing here deletes the finished package; the
// caller decides what happens next.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "relay/http.h"
#include "ui/dialogs.h"

namespace tw {

inline constexpr size_t downloadBufferSize = 262144;
// A server that sends nothing for this long cuts the try: the wizard has no Cancel, and a retry
// from the next byte costs one request. WinHTTP's own receive time-out has the same length.
inline constexpr std::chrono::milliseconds downloadIdleLimit{30000};
inline constexpr std::chrono::milliseconds downloadReportPeriod{300};
inline constexpr const char* downloadWindowTitle = "正在下载 ChatGPT";
// Tries per part (and for the single stream) in all, and the pauses before the second to fifth.
inline constexpr int downloadTries = 5;
inline constexpr std::array<int, 4> retryPauseSeconds{1, 2, 4, 8};
// The record of a ranged download is brought up to date after this much progress of all parts.
inline constexpr int64_t downloadRecordEvery = 16LL << 20;

struct PartRange {
  int64_t first = 0;
  int64_t last = -1;  // inclusive; last < first is an empty part
  bool empty() const { return last < first; }
};

// Quarter = total / 4; part 3 also takes the remainder. Below 4 bytes some parts are empty.
std::array<PartRange, 4> partLayout(int64_t total);

std::string preparingText(int64_t total);                 // "准备下载（%.0f MB）..."
int progressPercent(int64_t done, int64_t total);         // done × 100 / total, rounded down
std::string progressText(int64_t done, int64_t total);   // "已下载 %d%%（%d MB / %d MB）"
std::string retryText(int seconds, int retry);           // "连接中断，%d 秒后重试（第 %d 次）..."

// What names one version of the file on the server, as an answer states it.
struct FileVersion {
  std::optional<std::string> etag;  // as sent, weak ones with their "W/"
  std::optional<std::string> lastModified;

  bool strongTag() const;
  // The If-Range value: a strong ETag; nothing when the ETag is weak (RFC 9110 forbids a date
  // when there is a tag, and a weak tag never matches); Last-Modified when there is no ETag.
  std::optional<std::string> ifRange() const;
  // What recognises the same file on a later run: a strong ETag, or Last-Modified when there is
  // no ETag at all (with the size beside it in the record). Nothing: the next run starts afresh.
  std::optional<std::string> lastingValidator() const;
};
FileVersion versionOf(const HttpResponse& response);
// Names the version the answer states when it differs from `probed`: the ETag decides when the
// probe had one (weak ones compared as text), else Last-Modified. Nothing when it is the same
// or the answer states none.
std::optional<std::string> otherVersionText(const FileVersion& probed, const HttpResponse& answer);

// The hooks of a download. Empty members keep the product's behaviour.
struct DownloadOptions {
  // The pause before a retry; tests shorten it. Empty: a real wait, cut short when the download
  // falls back to one stream.
  std::function<void(std::chrono::milliseconds)> pause;
  std::function<void(const std::string&)> log;  // one line per retry, fallback and continuation
  std::chrono::milliseconds idleLimit = downloadIdleLimit;
  int64_t recordEvery = downloadRecordEvery;
  // Called with the probe's length, when it gives one, before anything is written; its error
  // ends the download as it is (a disk too full for the package, say).
  std::function<Status(int64_t size)> checkSize;
};

// The record beside a partial file: what the next run compares with its probe, and where each
// part goes on.
struct PartProgress {
  int64_t first = 0, next = 0, last = -1;  // next: the first byte the part still needs
};
struct DownloadRecord {
  std::string url;
  int64_t total = 0;
  std::string validator;
  std::array<PartProgress, 4> parts;
};
std::string downloadRecordPath(const std::string& destPath);  // destPath + ".resume"
std::string formatDownloadRecord(const DownloadRecord& record);
// Nothing for a text that is not a whole, consistent record of this layout.
std::optional<DownloadRecord> parseDownloadRecord(std::string_view text);

Status downloadWithProgress(const std::string& url, const std::string& destPath, const HttpTransport& http,
                            const OpenProgress& openProgress, const DownloadOptions& options = {});
// probedLength: the probe's length, or -1. When the answer gives no length of its own, exactly
// that many bytes must arrive; otherwise exactly the answer's length.
Status downloadSingle(const std::string& url, const std::string& destPath, int64_t probedLength,
                      const HttpTransport& http, const OpenProgress& openProgress, const DownloadOptions& options = {});
// Empty parts (totals below 4 bytes) are neither requested nor counted as failed. `version` is
// the probe's; `resume` continues the parts of a record instead of starting afresh (the file
// must then exist at its full length). Parts that cannot be trusted end the ranged plan, and the
// package is fetched once more as one stream into the same file.
Status downloadParallel(const std::string& url, const std::string& destPath, int64_t total,
                        const FileVersion& version, const HttpTransport& http, const OpenProgress& openProgress,
                        const DownloadOptions& options = {}, const std::optional<DownloadRecord>& resume = {});

// The probe's verdict: the four conditions for the ranged path (for tools and tests).
bool rangedDownloadAllowed(const Result<HttpResponse>& probe);

}  // namespace tw
