#include "relay/ranged_download.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/positional_file.h"
#include "relay/single_stream.h"
#include "relay/url.h"

namespace tw {

namespace {

// A pause before a retry, as the window shows it.
struct RetryWait {
  int seconds = 0;
  int retry = 0;
};

struct PartState {
  PartRange range;
  std::atomic<int64_t> next{0};

  // Set while the part waits before a retry; read by the reporter.
  void waitShown(std::optional<RetryWait> wait) {
    std::lock_guard lock(waitMutex);
    waiting = wait;
  }
  std::optional<RetryWait> shownWait() {
    std::lock_guard lock(waitMutex);
    return waiting;
  }

 private:
  std::mutex waitMutex;
  std::optional<RetryWait> waiting;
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
  Signal stop;  // the ranged plan is over: parts end after their current read
  std::mutex fallbackMutex;
  std::optional<std::string> fallbackReason;

  // How many parts may hold a connection at once. A server that limits connections per client
  // answers those beyond its limit with 503 or 429; the plan then goes on with fewer at once.
  std::mutex slotMutex;
  std::condition_variable slotChanged;
  int holding = 0;  // parts between their request and the end of its answer
  int allowed = 4;

  RangedRun(const std::string& u, const std::string& d, int64_t t, const FileVersion& v, const HttpTransport& h,
            const DownloadOptions& o)
      : url(u), destPath(d), total(t), version(v), http(h), options(o) {}

  // Ends the ranged plan. No answer of another part is closed here: each part's answer belongs
  // to the thread reading it (a WinHTTP handle closed under a reader may already name another
  // request), so a part sees the stop after its current read, which the idle limit bounds.
  void fallBack(const std::string& reason) {
    {
      std::lock_guard lock(fallbackMutex);
      if (!fallbackReason) fallbackReason = reason;
    }
    stop.give();
    { std::lock_guard lock(slotMutex); }
    slotChanged.notify_all();
  }

  void pause(std::chrono::milliseconds d) {
    if (options.pause) options.pause(d);
    else (void)stop.waitUntil(std::chrono::steady_clock::now() + d);  // the caller looks at the stop next
  }

  // False when the plan ended while the part waited for its turn.
  bool takeSlot() {
    std::unique_lock lock(slotMutex);
    slotChanged.wait(lock, [&] { return holding < allowed || stop.isGiven(); });
    if (stop.isGiven()) return false;
    ++holding;
    return true;
  }

  void giveSlot() {
    {
      std::lock_guard lock(slotMutex);
      --holding;
    }
    slotChanged.notify_all();
  }

  // A part holding a slot was answered "too many". When other parts hold connections at this
  // moment (asking or reading), the server counts those: the limit becomes their number, and the
  // new limit comes back. A part only takes a slot below the limit, so each such answer lowers
  // it: at most three tries go uncounted in a whole run. Alone, the answer is a failed try.
  std::optional<int> lowerLimit() {
    std::lock_guard lock(slotMutex);
    const int others = holding - 1;
    if (others <= 0 || others >= allowed) return std::nullopt;
    allowed = others;
    return allowed;
  }

  std::optional<DownloadRecord> record() {
    const std::optional<std::string> validator = version.lastingValidator();
    if (!validator) return std::nullopt;
    DownloadRecord r{url, total, *validator, {}};
    for (size_t i = 0; i < 4; ++i) r.parts[i] = PartProgress{parts[i].range.first, parts[i].next.load(), parts[i].range.last};
    return r;
  }

  void saveRecord() {
    if (std::optional<DownloadRecord> r = record()) tw::saveRecord(destPath, *r);
  }
};

// A part's hold on one connection, from its request to the end of the answer.
class Slot {
 public:
  explicit Slot(RangedRun& run) : run_(run) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { release(); }
  void release() {
    if (held_) run_.giveSlot();
    held_ = false;
  }

 private:
  RangedRun& run_;
  bool held_ = true;
};

// One part: tries from its next unwritten byte until it is complete, its tries are spent, it
// fails for good, or the plan falls back. Nothing when it ended because of a fallback.
Status fetchPart(RangedRun& run, size_t index) {
  PartState& part = run.parts[index];
  const int64_t last = part.range.last;
  const std::string partName = "分段 " + std::to_string(index + 1) + "/4";
  Status lastError;
  auto ended = [&](Status s) {
    part.waitShown(std::nullopt);
    return s;
  };
  if (Result<Url> parsed = parseUrl(run.url); !parsed) {
    // A request that cannot be built reports the HTTP layer's own error, not a failed request.
    return requestError(downloadRequest(run.url, "GET", run.options), parsed.error().message);
  }
  std::vector<char> buffer(downloadBufferSize);
  TrySchedule tries;
  while (tries.begin()) {
    if (run.stop.isGiven()) return ended(ok);
    if (tries.afterFailure()) {
      logFailedTry(run.options, "下载" + partName + " ", tries, lastError->message);
      if (tries.pauseSeconds() > 0) part.waitShown(RetryWait{tries.pauseSeconds(), tries.number() - 1});
    }
    // After a try turned away by the connection limit, only the server's own Retry-After, and
    // then the wait for a free slot below.
    if (tries.pause().count() > 0) run.pause(tries.pause());
    if (run.stop.isGiven()) return ended(ok);
    const int64_t first = part.next.load();
    if (first > last) return ended(ok);
    if (!run.takeSlot()) return ended(ok);
    part.waitShown(std::nullopt);
    Slot slot(run);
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
      if (status == 200 || status == 416) {
        // A whole file behind If-Range is how a server says its file is no longer the probed one.
        const std::optional<std::string> replaced = status == 200 ? otherVersionText(run.version, *response) : std::nullopt;
        run.fallBack(replaced ? *replaced : answerStatusText(status, true));
        return ended(ok);
      }
      tries.serverAsked(retryAfterOf(*response));
      if (isBusyStatus(status)) {
        if (std::optional<int> fewer = run.lowerLimit()) {
          logLine(run.options, "服务器限制了同时连接的数量（下载" + partName + " 收到状态码 " + std::to_string(status) +
                                   "），改为同时下载 " + std::to_string(*fewer) + " 段");
          slot.release();
          tries.uncount();
          continue;
        }
      }
      lastError = makeError(answerStatusText(status, true));
      if (retryableStatus(status)) continue;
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
    // The file first, then the answer, on every way out of this try.
    std::optional<FileHandle> file;
    auto closeBoth = [&] {
      file.reset();
      body.close();
    };
    auto finish = [&](Status result) {
      closeBoth();
      return result;
    };
    if (run.stop.isGiven()) return ended(finish(ok));
    {
      Result<FileHandle> opened = openFileForWriting(run.destPath);
      if (!opened) return ended(finish(wrapError("打开文件失败：", opened.error())));
      file = std::move(*opened);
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
        if (Status written = writeFileAt(*file, position, std::span<const char>(buffer.data(), size_t(count))); written.failed())
          return ended(finish(wrapError("写入失败：", written.error())));
        position += count;
        part.next = position;
        run.counter.fetch_add(count);
        tries.delivered();
      }
      if (overflow) {
        closeBoth();
        run.fallBack(formatInt64("分段数据超出请求范围（应为 %lld 字节）", expected, 0));
        return ended(ok);
      }
      // The plan fell back: end here, after the read that was under way.
      if (run.stop.isGiven()) return ended(finish(ok));
      if (read.error.failed()) {
        lastError = wrapError("读取中断：", read.error.error());
        cut = true;
        break;
      }
      if (read.end) {
        const int64_t received = position - first;
        if (received == expected) return ended(finish(ok));
        lastError = makeError(formatInt64("分段数据不完整（应为 %lld 字节，实收 %lld 字节）", expected, received));
        cut = true;
        break;
      }
    }
    if (cut) closeBoth();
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
    std::optional<RetryWait> waiting;
    for (PartState& p : run.parts)
      if (!waiting) waiting = p.shownWait();
    window.text(waiting ? retryText(waiting->seconds, waiting->retry) : progressText(progress, run.total));
    if (progress - recorded >= run.options.recordEvery && !run.stop.isGiven()) {
      run.saveRecord();
      recorded = progress;
    }
  }
}

}  // namespace

Status runRanged(const std::string& url, const std::string& destPath, int64_t total, const FileVersion& version,
                 const HttpTransport& http, const OpenProgress& openProgress, const DownloadOptions& options,
                 const std::optional<DownloadRecord>& resume, Window& window) {
  if (!resume) {
    Result<FileHandle> file = createFileTruncated(destPath);
    if (!file) {
      window.close();
      return wrapError("创建文件失败：", file.error());
    }
    (void)markSparse(*file);  // before the length, or the parts' first writes wait for zero-filling
    if (Status sized = setFileLength(*file, total); sized.failed()) {
      window.close();
      return wrapError("预分配空间失败：", sized.error());
    }
    removeIfPresent(downloadRecordPath(destPath));
  }
  window.open(openProgress);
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
  std::vector<std::thread> workers;
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i].empty()) continue;  // only below 4 bytes: nothing to fetch, nothing to fail
    workers.emplace_back([&, i] { errors[i] = fetchPart(run, i); });
  }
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
    return runStream(url, destPath, http, openProgress, options, window, StreamStart{version, total, std::move(*file)});
  }

  window.value(100);
  window.close();
  for (const Status& error : errors)
    if (error.failed()) {
      run.saveRecord();  // the next run continues from here
      return error;
    }
  removeIfPresent(downloadRecordPath(destPath));
  return ok;
}

}  // namespace tw
