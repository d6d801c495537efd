// The package download: one probe, then four parallel byte ranges when the server allows it,
// else one stream. Each shows its own progress window and ends with one error value.
// Nothing here logs, retries or deletes; the caller decides what happens next.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "relay/http.h"
#include "ui/dialogs.h"

namespace tw {

inline constexpr size_t downloadBufferSize = 262144;
// A server that sends nothing for this long fails the download: the wizard has no Cancel.
inline constexpr std::chrono::milliseconds downloadIdleLimit{60000};
inline constexpr std::chrono::milliseconds downloadReportPeriod{300};
inline constexpr const char* downloadWindowTitle = "正在下载 ChatGPT";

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

Status downloadWithProgress(const std::string& url, const std::string& destPath, const HttpTransport& http,
                            const OpenProgress& openProgress);
// probedLength: the probe's length, or -1. When the answer gives no length of its own, exactly
// that many bytes must arrive; otherwise exactly the answer's length.
Status downloadSingle(const std::string& url, const std::string& destPath, int64_t probedLength,
                      const HttpTransport& http, const OpenProgress& openProgress);
// Empty parts (totals below 4 bytes) are neither requested nor counted as failed. validator is
// the probe's ETag or Last-Modified (empty: none), sent as If-Range with every part.
Status downloadParallel(const std::string& url, const std::string& destPath, int64_t total,
                        const std::string& validator, const HttpTransport& http, const OpenProgress& openProgress);
// The destination must exist; the part succeeds only when the server's 206 names exactly the
// requested range of a file of `total` bytes and the body delivered every byte of it.
Status downloadRange(const std::string& url, const std::string& destPath, const PartRange& part, int64_t total,
                     const std::string& validator, std::atomic<int64_t>& counter, const HttpTransport& http);

// The probe's verdict: the four conditions for the ranged path (for tools and tests).
bool rangedDownloadAllowed(const Result<HttpResponse>& probe);
// What identifies the probed version of the file: a strong ETag, else Last-Modified, else "".
std::string fileValidator(const HttpResponse& probe);

}  // namespace tw
