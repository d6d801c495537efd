#include "relay/single_stream.h"

#include <span>
#include <utility>
#include <vector>

#include "relay/download_record.h"

namespace tw {

namespace {

struct Stream {
  const std::string& url;
  const std::string& destPath;
  const HttpTransport& http;
  const OpenProgress& openProgress;
  const DownloadOptions& options;
  Window& window;
  FileVersion version;   // the probe's, then the first whole answer's
  int64_t expected;      // -1 while unknown
  std::optional<FileHandle> file;

  int64_t done = 0;
  bool retryShown = false;  // the window shows a wait, to be replaced once data flows

  void openWindow() {
    if (window.handle.opened || !openProgress) return;
    window.open(openProgress);
    window.text("正在下载，请稍候...");
  }

  Status startOver() {
    done = 0;
    if (file)
      if (Status cut = setFileLength(*file, 0); cut.failed()) return wrapError("写入失败：", cut.error());
    return ok;
  }

  Status run() {
    Status last;
    TrySchedule tries;
    while (tries.begin()) {
      if (tries.afterFailure()) {
        logFailedTry(options, "下载", tries, last->message);
        if (tries.pause().count() > 0) {
          openWindow();
          window.text(retryText(tries.pauseSeconds(), tries.number() - 1));
          retryShown = true;
          pauseFor(options, tries.pause());
        }
      }
      HttpRequest request = downloadRequest(url, "GET", options);
      if (done > 0) {
        request.headers.emplace_back("Range", formatInt64("bytes=%lld-", done, 0));
        if (std::optional<std::string> ifRange = version.ifRange()) request.headers.emplace_back("If-Range", *ifRange);
      }
      Result<HttpResponse> response = http(request);
      if (!response) {
        last = wrapError("请求失败：", response.error());
        continue;
      }
      HttpBody& body = response->body;
      const int status = response->status;
      if (status == 206 && done > 0) {
        // Only the bytes from where the file stops, of the same file, continue it.
        const std::optional<ContentRange> range = parseContentRange(response->header("Content-Range"));
        const bool fits = range && range->first == done && (expected < 0 || range->total == expected);
        if (!fits || otherVersionText(version, *response)) {
          body.close();
          last = makeError("服务器返回的续传内容与已下载部分不符，重新下载");
          if (Status cut = startOver(); cut.failed()) return finish(cut.error(), nullptr);
          tries.delivered();  // the server answers; the next try goes at once, from the start
          continue;
        }
      } else if (status == 416 && done > 0) {
        body.close();
        last = makeError("服务器返回 416");
        if (Status cut = startOver(); cut.failed()) return finish(cut.error(), nullptr);
        tries.delivered();
        continue;
      } else if (status == 200) {
        if (Status cut = startOver(); cut.failed()) {
          body.close();
          return finish(cut.error(), nullptr);
        }
        if (response->header("ETag") || response->header("Last-Modified")) version = versionOf(*response);
        if (response->contentLength >= 0) expected = response->contentLength;
      } else {
        body.close();
        last = makeError(answerStatusText(status, false));
        if (retryableStatus(status)) {
          tries.serverAsked(retryAfterOf(*response));
          continue;
        }
        return finish(last, nullptr);
      }

      openWindow();
      if (!file) {
        // An answer of the file's own is here: until now nothing of the user's was touched.
        Result<FileHandle> created = createFileTruncated(destPath);
        if (!created) return finish(wrapError("创建文件失败：", created.error()), &body);
        file = std::move(*created);
        removeIfPresent(downloadRecordPath(destPath));  // no record describes this file any more
      }
      const int64_t before = done;
      std::optional<Status> outcome = readBody(body, last);
      if (done > before) tries.delivered();
      if (outcome) return finish(*outcome, &body);
      if (tries.number() == downloadTries) return finish(last, &body);
      body.close();
    }
    return finish(last, nullptr);
  }

  // Nothing when this try was cut (`last` says why); else the stream's end, success or final failure.
  std::optional<Status> readBody(HttpBody& body, Status& last) {
    std::vector<char> buffer(downloadBufferSize);
    for (;;) {
      const BodyRead read = body.read(buffer);
      if (read.count > 0) {
        if (Status written = writeFileAt(*file, done, std::span<const char>(buffer.data(), read.count)); written.failed())
          return wrapError("写入失败：", written.error());
        done += static_cast<int64_t>(read.count);
        if (expected > 0) {
          window.value(progressPercent(done, expected));
          window.text(progressText(done, expected));
        } else if (retryShown) {
          window.text("正在下载，请稍候...");  // data flows again
        }
        retryShown = false;
      }
      if (read.error.failed()) {
        last = wrapError("下载中断：", read.error.error());
        return std::nullopt;
      }
      if (expected >= 0 && done > expected)
        return wrapError("下载中断：", makeError(formatInt64("收到的数据超过应有的 %lld 字节", expected, 0)));
      if (read.end) {
        if (expected >= 0 && done != expected) {
          last = wrapError("下载中断：",
                           makeError(formatInt64("连接在收到 %lld 字节后结束（应为 %lld 字节）", done, expected)));
          return std::nullopt;
        }
        window.value(100);
        return Status(ok);
      }
    }
  }

  // Closing order on every way out: the file, the window, the body.
  Status finish(Status result, HttpBody* body) {
    file.reset();
    window.close();
    if (body) body->close();
    return result;
  }
};

}  // namespace

Status runStream(const std::string& url, const std::string& destPath, const HttpTransport& http,
                 const OpenProgress& openProgress, const DownloadOptions& options, Window& window, StreamStart start) {
  Stream stream{url, destPath, http, openProgress, options, window, std::move(start.version), start.expected,
                std::move(start.file)};
  return stream.run();
}

}  // namespace tw
