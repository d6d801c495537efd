#include "relay/download.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "base/positional_file.h"
#include "base/text.h"
#include "relay/failure_words.h"
#include "relay/url.h"

namespace tw {

namespace {

constexpr int64_t mebibyte = 1048576;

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

// "bytes first-last/total" exactly; a total of "*" gives -1.
struct ContentRange {
  int64_t first = 0, last = 0, total = -1;
};
std::optional<ContentRange> parseContentRange(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  long long a = 0, b = 0, t = 0;
  int used = 0;
  if (std::sscanf(value->c_str(), "bytes %lld-%lld/%lld%n", &a, &b, &t, &used) == 3 &&
      static_cast<size_t>(used) == value->size())
    return ContentRange{a, b, t};
  if (std::sscanf(value->c_str(), "bytes %lld-%lld/*%n", &a, &b, &used) == 2 && static_cast<size_t>(used) == value->size())
    return ContentRange{a, b, -1};
  return std::nullopt;
}

bool isServerError(int status) { return status >= 500 && status <= 599; }

// The pause before try number `attempt` (2 to 5). A try that delivered bytes was cut on a line
// that works: the next one goes at once, as aria2 and browsers do, and only tries that got
// nothing wait, longer each time.
std::chrono::milliseconds pauseBefore(int attempt, bool delivered) {
  if (delivered) return std::chrono::milliseconds(0);
  return std::chrono::seconds(retryPauseSeconds[static_cast<size_t>(attempt - 2)]);
}

void logLine(const DownloadOptions& options, const std::string& line) {
  if (options.log) options.log(line);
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

// A one-shot signal that also serves as an interruptible clock for waits.
struct Signal {
  std::mutex mutex;
  std::condition_variable changed;
  bool given = false;
  void give() {
    {
      std::lock_guard lock(mutex);
      given = true;
    }
    changed.notify_all();
  }
  bool isGiven() {
    std::lock_guard lock(mutex);
    return given;
  }
  // False when the signal came before the deadline.
  bool waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return !changed.wait_until(lock, deadline, [&] { return given; });
  }
};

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

void removeIfPresent(const std::string& path) {
  if (pathExists(path)) (void)removeFile(path);
}

}  // namespace

// ---- texts and layout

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

std::string retryText(int seconds, int retry) {
  char text[128];
  std::snprintf(text, sizeof text, "连接中断，%d 秒后重试（第 %d 次）...", seconds, retry);
  return text;
}

// ---- versions

bool FileVersion::strongTag() const { return etag && !etag->empty() && !startsWith(*etag, "W/") && isHeaderValueText(*etag); }

std::optional<std::string> FileVersion::ifRange() const {
  if (strongTag()) return etag;
  if (etag) return std::nullopt;
  if (lastModified && !lastModified->empty() && isHeaderValueText(*lastModified)) return lastModified;
  return std::nullopt;
}

std::optional<std::string> FileVersion::lastingValidator() const {
  if (etag) return strongTag() ? etag : std::nullopt;
  return ifRange();
}

FileVersion versionOf(const HttpResponse& response) {
  return FileVersion{response.header("ETag"), response.header("Last-Modified")};
}

std::optional<std::string> otherVersionText(const FileVersion& probed, const HttpResponse& answer) {
  const bool byTag = probed.etag.has_value();
  const std::optional<std::string>& before = byTag ? probed.etag : probed.lastModified;
  if (!before) return std::nullopt;
  const std::optional<std::string> now = answer.header(byTag ? "ETag" : "Last-Modified");
  if (!now || *now == *before) return std::nullopt;
  auto shown = [](const std::string& v) { return isHeaderValueText(v) ? v : std::string("?"); };
  return std::string("服务器上的安装包在下载期间已更换（") + (byTag ? "ETag" : "Last-Modified") + " 由 " + shown(*before) +
         " 变为 " + shown(*now) + "）";
}

bool rangedDownloadAllowed(const Result<HttpResponse>& probe) {
  return probe && probe->status == 200 && probe->header("Accept-Ranges") == std::optional<std::string>("bytes") &&
         probe->contentLength > 0;
}

// ---- the record

std::string downloadRecordPath(const std::string& destPath) { return destPath + ".resume"; }

std::string formatDownloadRecord(const DownloadRecord& record) {
  std::string text = "tarnwell-download 1\nurl " + record.url + "\nsize " + std::to_string(record.total) +
                     "\nvalidator " + record.validator + "\n";
  for (const PartProgress& p : record.parts)
    text += "part " + std::to_string(p.first) + " " + std::to_string(p.next) + " " + std::to_string(p.last) + "\n";
  return text;
}

std::optional<DownloadRecord> parseDownloadRecord(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return std::nullopt;  // a record is only whole with its last line end
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() != 8 || lines[0] != "tarnwell-download 1") return std::nullopt;
  auto field = [&](size_t i, std::string_view name) -> std::optional<std::string> {
    if (!startsWith(lines[i], std::string(name) + " ")) return std::nullopt;
    return lines[i].substr(name.size() + 1);
  };
  DownloadRecord record;
  const std::optional<std::string> url = field(1, "url"), size = field(2, "size"), validator = field(3, "validator");
  if (!url || !size || !validator || url->empty() || validator->empty()) return std::nullopt;
  record.url = *url;
  record.validator = *validator;
  long long total = 0;
  int used = 0;
  if (std::sscanf(size->c_str(), "%lld%n", &total, &used) != 1 || static_cast<size_t>(used) != size->size() || total <= 0)
    return std::nullopt;
  record.total = total;
  const std::array<PartRange, 4> layout = partLayout(record.total);
  for (size_t i = 0; i < 4; ++i) {
    long long first = 0, next = 0, last = 0;
    if (std::sscanf(lines[4 + i].c_str(), "part %lld %lld %lld%n", &first, &next, &last, &used) != 3 ||
        static_cast<size_t>(used) != lines[4 + i].size())
      return std::nullopt;
    if (first != layout[i].first || last != layout[i].last) return std::nullopt;
    if (!layout[i].empty() && (next < first || next > last + 1)) return std::nullopt;
    if (layout[i].empty() && next != first) return std::nullopt;
    record.parts[i] = PartProgress{first, next, last};
  }
  return record;
}

namespace {

// The record left by an earlier run, when it describes this very file at this URL and the partial
// file beside it has its full length.
std::optional<DownloadRecord> matchingRecord(const std::string& url, const std::string& destPath, int64_t total,
                                             const FileVersion& version) {
  Result<std::string> text = readWholeFile(downloadRecordPath(destPath));
  if (!text) return std::nullopt;
  std::optional<DownloadRecord> record = parseDownloadRecord(*text);
  const std::optional<std::string> validator = version.lastingValidator();
  if (!record || !validator || record->url != url || record->total != total || record->validator != *validator)
    return std::nullopt;
  Result<FileHandle> file = openFileForWriting(destPath);
  if (!file) return std::nullopt;
  Result<int64_t> length = fileLength(*file);
  closeFile(*file);
  if (!length || *length != total) return std::nullopt;
  return record;
}

// ---- the single stream

// One stream from the first byte to the last, resumed by ranges when it is cut. `window` may
// already be open (the ranged plan's); otherwise it opens with the first good answer, or with
// the first retry pause.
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

  Stream(const std::string& u, const std::string& d, const HttpTransport& h, const OpenProgress& o,
         const DownloadOptions& opt, Window& w, FileVersion v, int64_t e)
      : url(u), destPath(d), http(h), openProgress(o), options(opt), window(w), version(std::move(v)), expected(e) {}

  void openWindow() {
    if (window.handle.opened || !openProgress) return;
    window.handle = openProgress(downloadWindowTitle, 100);
    window.text("正在下载，请稍候...");
  }

  Status startOver() {
    done = 0;
    if (file)
      if (Status cut = setFileLength(*file, 0)) return wrapError("写入失败：", *cut);
    return ok;
  }

  Status run() {
    Status last;
    bool delivered = false;
    for (int attempt = 1; attempt <= downloadTries; ++attempt) {
      if (attempt > 1) {
        const std::chrono::milliseconds pause = pauseBefore(attempt, delivered);
        const int seconds = static_cast<int>(pause.count() / 1000);
        logLine(options, "下载第 " + std::to_string(attempt - 1) + " 次尝试失败：" + last->message + "，" +
                             std::to_string(seconds) + " 秒后重试");
        if (pause.count() > 0) {
          openWindow();
          window.text(retryText(seconds, attempt - 1));
          retryShown = true;
          if (options.pause) options.pause(pause);
          else std::this_thread::sleep_for(pause);
        }
      }
      delivered = false;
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
          if (Status cut = startOver()) return finish(*cut, nullptr);
          delivered = true;  // the server answers; the next try goes at once, from the start
          continue;
        }
      } else if (status == 416 && done > 0) {
        body.close();
        last = makeError("服务器返回 416");
        if (Status cut = startOver()) return finish(*cut, nullptr);
        delivered = true;
        continue;
      } else if (status == 200) {
        if (Status cut = startOver()) {
          body.close();
          return finish(*cut, nullptr);
        }
        if (response->header("ETag") || response->header("Last-Modified")) version = versionOf(*response);
        if (response->contentLength >= 0) expected = response->contentLength;
      } else {
        body.close();
        last = makeError("服务器返回 " + std::to_string(status) + downloadStatusWords(status));
        if (isServerError(status)) continue;
        return finish(last, nullptr);
      }

      openWindow();
      if (!file) {
        // An answer of the file's own is here: until now nothing of the user's was touched.
        Result<FileHandle> created = createFileTruncated(destPath);
        if (!created) return finish(wrapError("创建文件失败：", created.error()), &body);
        file = *created;
        removeIfPresent(downloadRecordPath(destPath));  // no record describes this file any more
      }
      const int64_t before = done;
      std::optional<Status> outcome = readBody(body, last);
      delivered = done > before;
      if (outcome) return finish(*outcome, &body);
      if (attempt == downloadTries) return finish(last, &body);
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
        if (Status written = writeFileAt(*file, done, std::span<const char>(buffer.data(), read.count)))
          return wrapError("写入失败：", *written);
        done += static_cast<int64_t>(read.count);
        if (expected > 0) {
          window.value(progressPercent(done, expected));
          window.text(progressText(done, expected));
        } else if (retryShown) {
          window.text("正在下载，请稍候...");  // data flows again
        }
        retryShown = false;
      }
      if (read.error) {
        last = wrapError("下载中断：", *read.error);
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
    if (file) closeFile(*file);
    window.close();
    if (body) body->close();
    return result;
  }
};

// ---- the ranged plan

struct PartState {
  PartRange range;
  std::atomic<int64_t> next{0};
  // While the part waits before a retry: seconds × 16 + retry number, else 0 (one atomic, so
  // the reporter never pairs the seconds of one wait with the number of another).
  std::atomic<int> waiting{0};
  std::mutex bodyMutex;
  std::function<void()> closeBody;  // the open answer's close, for ending a blocked read
};

struct RangedRun {
  const std::string& url;
  const std::string& destPath;
  int64_t total;
  const FileVersion& version;
  const HttpTransport& http;
  const DownloadOptions& options;

  std::atomic<int64_t> counter{0};
  std::array<PartState, 4> parts;
  Signal stop;  // the ranged plan is over: parts end at once
  std::mutex fallbackMutex;
  std::optional<std::string> fallbackReason;

  RangedRun(const std::string& u, const std::string& d, int64_t t, const FileVersion& v, const HttpTransport& h,
            const DownloadOptions& o)
      : url(u), destPath(d), total(t), version(v), http(h), options(o) {}

  // Ends the other parts: their answers are closed, which ends a read blocked on a silent
  // server at once where the transport allows it, and each part stops after its current read.
  void fallBack(const std::string& reason) {
    {
      std::lock_guard lock(fallbackMutex);
      if (!fallbackReason) fallbackReason = reason;
    }
    stop.give();
    for (PartState& p : parts) {
      std::lock_guard lock(p.bodyMutex);
      if (p.closeBody) p.closeBody();
    }
  }

  void pause(std::chrono::milliseconds d) {
    if (options.pause) options.pause(d);
    else stop.waitUntil(std::chrono::steady_clock::now() + d);
  }

  std::optional<DownloadRecord> record() {
    const std::optional<std::string> validator = version.lastingValidator();
    if (!validator) return std::nullopt;
    DownloadRecord r{url, total, *validator, {}};
    for (size_t i = 0; i < 4; ++i) r.parts[i] = PartProgress{parts[i].range.first, parts[i].next.load(), parts[i].range.last};
    return r;
  }

  // The bytes the record names must be on the disk before the record is.
  void saveRecord() {
    std::optional<DownloadRecord> r = record();
    if (!r) return;
    Result<FileHandle> file = openFileForWriting(destPath);
    if (!file) return;
    const Status flushed = flushFile(*file);
    closeFile(*file);
    if (!flushed) (void)writeWholeFile(downloadRecordPath(destPath), formatDownloadRecord(*r), 0644);
  }
};

// One part: tries from its next unwritten byte until it is complete, its tries are spent, it
// fails for good, or the plan falls back. Nothing when it ended because of a fallback.
Status fetchPart(RangedRun& run, size_t index) {
  PartState& part = run.parts[index];
  const int64_t last = part.range.last;
  const std::string partName = "分段 " + std::to_string(index + 1) + "/4";
  Status lastError;
  bool delivered = false;
  auto ended = [&](Status s) {
    part.waiting = 0;
    return s;
  };
  if (Result<Url> parsed = parseUrl(run.url); !parsed) {
    // A request that cannot be built reports the HTTP layer's own error, not a failed request.
    return requestError(downloadRequest(run.url, "GET", run.options), parsed.error().message);
  }
  std::vector<char> buffer(downloadBufferSize);
  for (int attempt = 1; attempt <= downloadTries; ++attempt) {
    if (run.stop.isGiven()) return ended(ok);
    if (attempt > 1) {
      const std::chrono::milliseconds pause = pauseBefore(attempt, delivered);
      const int seconds = static_cast<int>(pause.count() / 1000);
      logLine(run.options, "下载" + partName + " 第 " + std::to_string(attempt - 1) + " 次尝试失败：" + lastError->message +
                               "，" + std::to_string(seconds) + " 秒后重试");
      if (pause.count() > 0) {
        part.waiting = seconds * 16 + (attempt - 1);
        run.pause(pause);
      }
      if (run.stop.isGiven()) return ended(ok);
    }
    delivered = false;
    const int64_t first = part.next.load();
    if (first > last) return ended(ok);
    HttpRequest request = downloadRequest(run.url, "GET", run.options);
    request.headers.emplace_back("Range", formatInt64("bytes=%lld-%lld", first, last));
    // A file that changed since the probe then comes whole (200), and the plan falls back.
    if (std::optional<std::string> ifRange = run.version.ifRange()) request.headers.emplace_back("If-Range", *ifRange);
    Result<HttpResponse> response = run.http(request);
    if (!response) {
      lastError = wrapError("请求失败：", response.error());
      continue;
    }
    HttpBody& body = response->body;
    const int status = response->status;
    if (status != 206) {
      body.close();
      const std::string text = "服务器不支持分段下载（状态码 " + std::to_string(status) + "）";
      if (status == 200 || status == 416) {
        // A whole file behind If-Range is how a server says its file is no longer the probed one.
        const std::optional<std::string> replaced = status == 200 ? otherVersionText(run.version, *response) : std::nullopt;
        run.fallBack(replaced ? *replaced : text);
        return ended(ok);
      }
      lastError = makeError(text);
      if (isServerError(status)) continue;
      return ended(lastError);
    }
    // A 206 for another range, or of a file of another size or version, would put foreign bytes
    // into this file.
    const std::optional<std::string> stated = response->header("Content-Range");
    const std::optional<ContentRange> range = parseContentRange(stated);
    if (!range || range->first != first || range->last != last || range->total != run.total) {
      body.close();
      run.fallBack(formatInt64("服务器返回的分段范围不符（请求 bytes %lld-%lld，收到 ", first, last) +
                   (stated ? *stated : std::string("无")) + "）");
      return ended(ok);
    }
    if (std::optional<std::string> replaced = otherVersionText(run.version, *response)) {
      body.close();
      run.fallBack(*replaced);
      return ended(ok);
    }
    {
      std::lock_guard lock(part.bodyMutex);
      part.closeBody = body.close;
    }
    auto finish = [&](std::optional<FileHandle>& file, Status result) {
      {
        std::lock_guard lock(part.bodyMutex);
        part.closeBody = nullptr;
      }
      if (file) closeFile(*file);
      body.close();
      return result;
    };
    std::optional<FileHandle> file;
    if (run.stop.isGiven()) return ended(finish(file, ok));
    {
      Result<FileHandle> opened = openFileForWriting(run.destPath);
      if (!opened) return ended(finish(file, wrapError("打开文件失败：", opened.error())));
      file = *opened;
    }
    const int64_t expected = last - first + 1;
    int64_t position = first;
    bool cut = false;
    for (;;) {
      const BodyRead read = body.read(buffer);
      int64_t count = static_cast<int64_t>(read.count);
      const bool overflow = position - first + count > expected;
      if (overflow) count = expected - (position - first);  // never write into another part's region
      if (count > 0) {
        if (Status written = writeFileAt(*file, position, std::span<const char>(buffer.data(), size_t(count))))
          return ended(finish(file, wrapError("写入失败：", *written)));
        position += count;
        part.next = position;
        run.counter.fetch_add(count);
        part.waiting = 0;
        delivered = true;
      }
      if (overflow) {
        finish(file, ok);
        run.fallBack(formatInt64("分段数据超出请求范围（应为 %lld 字节）", expected, 0));
        return ended(ok);
      }
      // The plan fell back: end here, also where closing the answer did not cut the read short.
      if (run.stop.isGiven()) return ended(finish(file, ok));
      if (read.error) {
        if (run.stop.isGiven()) return ended(finish(file, ok));
        lastError = wrapError("读取中断：", *read.error);
        cut = true;
        break;
      }
      if (read.end) {
        const int64_t received = position - first;
        if (received == expected) return ended(finish(file, ok));
        lastError = makeError(formatInt64("分段数据不完整（应为 %lld 字节，实收 %lld 字节）", expected, received));
        cut = true;
        break;
      }
    }
    if (cut) finish(file, ok);
  }
  return ended(lastError);
}

void runReporter(Signal& done, RangedRun& run, const Window& window) {
  auto next = std::chrono::steady_clock::now() + downloadReportPeriod;
  int64_t recorded = run.counter.load();
  while (done.waitUntil(next)) {
    next += downloadReportPeriod;
    const int64_t progress = run.counter.load();
    window.value(progressPercent(progress, run.total));
    int waiting = 0;
    for (const PartState& p : run.parts)
      if (!waiting) waiting = p.waiting.load();
    window.text(waiting ? retryText(waiting / 16, waiting % 16) : progressText(progress, run.total));
    if (progress - recorded >= run.options.recordEvery && !run.stop.isGiven()) {
      run.saveRecord();
      recorded = progress;
    }
  }
}

}  // namespace

// ---- the entry points

Status downloadWithProgress(const std::string& url, const std::string& destPath, const HttpTransport& http,
                            const OpenProgress& openProgress, const DownloadOptions& options) {
  Result<HttpResponse> probe = http(downloadRequest(url, "HEAD", options));
  const bool ranged = rangedDownloadAllowed(probe);
  if (probe) probe->body.close();
  const FileVersion version = probe && probe->status == 200 ? versionOf(*probe) : FileVersion{};
  if (options.checkSize && probe && probe->status == 200 && probe->contentLength > 0)
    if (Status refused = options.checkSize(probe->contentLength)) return refused;
  const std::string recordPath = downloadRecordPath(destPath);
  std::optional<DownloadRecord> resume;
  if (ranged) resume = matchingRecord(url, destPath, probe->contentLength, version);
  // A probe without an answer leaves an earlier run's partial file alone: the network may be
  // down now, and the single stream replaces it anyway once the server answers.
  if (probe && !resume && pathExists(recordPath)) {
    logLine(options, "上次未完成的下载与服务器上的安装包不符，删除后重新下载");
    removeIfPresent(destPath);
    removeIfPresent(recordPath);
  }
  if (ranged) {
    if (resume) {
      int64_t have = 0;
      for (const PartProgress& p : resume->parts) have += p.next - p.first;
      logLine(options, formatInt64("继续上次未完成的下载：已有 %lld / %lld 字节", have, probe->contentLength));
    }
    return downloadParallel(url, destPath, probe->contentLength, version, http, openProgress, options, resume);
  }
  // A failed probe is not reported: the single stream meets the same problem and says so.
  const int64_t probedLength = probe && probe->status == 200 && probe->contentLength > 0 ? probe->contentLength : -1;
  return downloadSingle(url, destPath, probedLength, http, openProgress, options);
}

Status downloadSingle(const std::string& url, const std::string& destPath, int64_t probedLength,
                      const HttpTransport& http, const OpenProgress& openProgress, const DownloadOptions& options) {
  Window window;
  Stream stream(url, destPath, http, openProgress, options, window, {}, probedLength);
  return stream.run();
}

Status downloadParallel(const std::string& url, const std::string& destPath, int64_t total,
                        const FileVersion& version, const HttpTransport& http, const OpenProgress& openProgress,
                        const DownloadOptions& options, const std::optional<DownloadRecord>& resume) {
  if (!resume) {
    Result<FileHandle> file = createFileTruncated(destPath);
    if (!file) return wrapError("创建文件失败：", file.error());
    markSparse(*file);  // before the length, or the parts' first writes wait for zero-filling
    Status sized = setFileLength(*file, total);
    closeFile(*file);
    if (sized) return wrapError("预分配空间失败：", *sized);
    removeIfPresent(downloadRecordPath(destPath));
  }
  Window window{openProgress ? openProgress(downloadWindowTitle, 100) : ProgressHandle{}};
  window.text(preparingText(total));

  RangedRun run(url, destPath, total, version, http, options);
  const std::array<PartRange, 4> layout = partLayout(total);
  for (size_t i = 0; i < 4; ++i) {
    run.parts[i].range = layout[i];
    run.parts[i].next = resume ? resume->parts[i].next : layout[i].first;
    run.counter += run.parts[i].next - layout[i].first;
  }
  Signal reporterDone;
  std::thread reporter([&] { runReporter(reporterDone, run, window); });

  std::array<Status, 4> errors;
  CompletionCount running;
  std::vector<std::thread> workers;
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i].empty()) continue;  // only below 4 bytes: nothing to fetch, nothing to fail
    running.add();
    workers.emplace_back([&, i] {
      errors[i] = fetchPart(run, i);
      running.finish();
    });
  }
  running.wait();
  for (std::thread& worker : workers) worker.join();

  // The reporter ends before the final update, so no late tick shows less than 100.
  reporterDone.give();
  reporter.join();

  if (run.fallbackReason) {
    logLine(options, "分段下载不可靠（" + *run.fallbackReason + "），改为单线程从头下载");
    removeIfPresent(downloadRecordPath(destPath));
    Result<FileHandle> file = openFileForWriting(destPath);
    if (!file) {
      window.value(100);
      window.close();
      return wrapError("打开文件失败：", file.error());
    }
    window.text("正在下载，请稍候...");
    Stream stream(url, destPath, http, openProgress, options, window, version, total);
    stream.file = *file;
    return stream.run();
  }

  window.value(100);
  window.close();
  for (const Status& error : errors)
    if (error) {
      run.saveRecord();  // the next run continues from here
      return error;
    }
  removeIfPresent(downloadRecordPath(destPath));
  return ok;
}

}  // namespace tw
