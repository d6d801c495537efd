#include "relay/download.h"

#include "base/file_io.h"
#include "relay/ranged_download.h"
#include "relay/single_stream.h"

namespace tw {

namespace {

// The probe, tried like a part: the first answer that is not a passing failure, or the last
// failure. While it waits the window says so, and the path chosen after it keeps that window.
Result<HttpResponse> probeServer(const std::string& url, const HttpTransport& http, const OpenProgress& openProgress,
                                 const DownloadOptions& options, Window& window) {
  Status last;
  TrySchedule tries;
  while (tries.begin()) {
    if (tries.afterFailure()) {
      logFailedTry(options, "探测请求", tries, last->message);
      window.open(openProgress);
      window.text(retryText(tries.pauseSeconds(), tries.number() - 1));
      pauseFor(options, tries.pause());
    }
    Result<HttpResponse> probe = http(downloadRequest(url, "HEAD", options));
    if (!probe) {
      last = wrapError("请求失败：", probe.error());
      continue;
    }
    probe->body.close();
    if (!retryableStatus(probe->status)) return probe;
    last = makeError(answerStatusText(probe->status, false));
    tries.serverAsked(retryAfterOf(*probe));
  }
  return fail(last.error());
}

}  // namespace

// ---- the entry points

Status downloadWithProgress(const std::string& url, const std::string& destPath, const HttpTransport& http,
                            const OpenProgress& openProgress, const DownloadOptions& options) {
  Window window;
  Result<HttpResponse> probe = probeServer(url, http, openProgress, options, window);
  const std::optional<DownloadRecord> earlier = earlierRecord(url, destPath);
  if (!probe) {
    // Nothing is known of the server's file now: an earlier run's bytes are kept, and the parts'
    // If-Range and Content-Range checks tell whether the server still has that file.
    const std::string why = probe.error().message;
    if (earlier) {
      logLine(options, "探测请求失败（" + why + "），按上次的记录继续下载：" +
                           formatInt64("已有 %lld / %lld 字节", bytesHeld(*earlier), earlier->total));
      return runRanged(url, destPath, earlier->total, versionOfRecord(*earlier), http, openProgress, options, earlier,
                       window);
    }
    logLine(options, "探测请求失败（" + why + "），改为单线程下载");
    return runStream(url, destPath, http, openProgress, options, window, StreamStart{});
  }
  const bool ranged = rangedDownloadAllowed(probe);
  const FileVersion version = probe->status == 200 ? versionOf(*probe) : FileVersion{};
  std::optional<DownloadRecord> resume;
  if (ranged && earlier && describesFile(*earlier, probe->contentLength, version)) resume = earlier;
  // A continued download needs room only for the bytes it still lacks (the file is sparse).
  if (options.checkSize && probe->status == 200 && probe->contentLength > 0)
    if (Status refused = options.checkSize(probe->contentLength, resume ? bytesHeld(*resume) : 0); refused.failed())
      return refused;
  const std::string recordPath = downloadRecordPath(destPath);
  if (!resume && pathExists(recordPath)) {
    // The server answered, and its answer rules the record out.
    logLine(options, ranged                   ? std::string("上次未完成的下载与服务器上的安装包不符，删除后重新下载")
                     : probe->status != 200 ? "探测请求：" + answerStatusText(probe->status, false) +
                                                  "，删除上次未完成的下载后重新下载"
                                            : std::string("服务器现在不接受分段下载，删除上次未完成的下载后重新下载"));
    removeIfPresent(destPath);
    removeIfPresent(recordPath);
  }
  if (ranged) {
    if (resume)
      logLine(options, formatInt64("继续上次未完成的下载：已有 %lld / %lld 字节", bytesHeld(*resume), probe->contentLength));
    return runRanged(url, destPath, probe->contentLength, version, http, openProgress, options, resume, window);
  }
  const int64_t probedLength = probe->status == 200 && probe->contentLength > 0 ? probe->contentLength : -1;
  return runStream(url, destPath, http, openProgress, options, window, StreamStart{{}, probedLength, std::nullopt});
}

Status downloadSingle(const std::string& url, const std::string& destPath, int64_t probedLength,
                      const HttpTransport& http, const OpenProgress& openProgress, const DownloadOptions& options) {
  Window window;
  return runStream(url, destPath, http, openProgress, options, window, StreamStart{{}, probedLength, std::nullopt});
}

Status downloadParallel(const std::string& url, const std::string& destPath, int64_t total,
                        const FileVersion& version, const HttpTransport& http, const OpenProgress& openProgress,
                        const DownloadOptions& options, const std::optional<DownloadRecord>& resume) {
  Window window;
  return runRanged(url, destPath, total, version, http, openProgress, options, resume, window);
}

}  // namespace tw
