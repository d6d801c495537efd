#include "relay/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "base/fs_path.h"
#include "base/text.h"
#include "fake_server.h"
#include "support/test_files.h"

namespace tw {
namespace {

using testing::FakeServer;
using testing::FakeWindow;
using testing::AnswerFault;

std::string makeContent(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

using testing::readFile;

// Pauses and log lines of a download, recorded instead of waited and written.
struct Recorder {
  std::mutex mutex;
  std::vector<int> pauses;  // seconds
  std::vector<std::string> lines;
  std::function<void()> duringPause;
  DownloadOptions options() {
    DownloadOptions o;
    o.pause = [this](std::chrono::milliseconds d) {
      {
        std::lock_guard lock(mutex);
        pauses.push_back(static_cast<int>(d.count() / 1000));
      }
      if (duringPause) duringPause();
    };
    o.log = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
    return o;
  }
  std::vector<int> sortedPauses() {
    std::lock_guard lock(mutex);
    std::vector<int> p = pauses;
    std::sort(p.begin(), p.end());
    return p;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

class DownloadTest : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::string dest;
  FakeServer server;
  FakeWindow window;
  Recorder recorder;
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("tw-download-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    dest = pathToUtf8(dir / "包 O'Neil.msix");
    server.noteHook = [this](const std::string& e) { window.add(e); };
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  Status run() {
    return downloadWithProgress("http://dl.test/p.msix", dest, server.transport(), window.opener(), recorder.options());
  }
  Status runWith(FakeServer& s, FakeWindow& w, Recorder& r) {
    return downloadWithProgress("http://dl.test/p.msix", dest, s.transport(), w.opener(), r.options());
  }
  std::string record() { return readFile(pathFromUtf8(downloadRecordPath(dest))); }
  bool recordExists() { return std::filesystem::exists(pathFromUtf8(downloadRecordPath(dest))); }
};

TEST(PartLayout, QuartersWithRemainderInTheLastPart) {
  struct Case {
    int64_t total;
    std::array<std::pair<int64_t, int64_t>, 4> parts;
  } cases[] = {
      {10, {{{0, 1}, {2, 3}, {4, 5}, {6, 9}}}},
      {1000003, {{{0, 249999}, {250000, 499999}, {500000, 749999}, {750000, 1000002}}}},
      {4, {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}}},
      {3, {{{0, -1}, {0, -1}, {0, -1}, {0, 2}}}},  // first three empty
  };
  for (const Case& c : cases) {
    auto parts = partLayout(c.total);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(parts[i].first, c.parts[i].first) << c.total << " part " << i;
      EXPECT_EQ(parts[i].last, c.parts[i].second) << c.total << " part " << i;
      EXPECT_EQ(parts[i].empty(), c.parts[i].second < c.parts[i].first);
    }
  }
}

TEST(ProgressTexts, IntegerRules) {
  EXPECT_EQ(preparingText(157286400), "准备下载（150 MB）...");
  EXPECT_EQ(preparingText(1572864), "准备下载（2 MB）...");  // 1.5 rounds to a whole number
  EXPECT_EQ(progressText(1048575, 300LL << 20), "已下载 0%（0 MB / 300 MB）");
  EXPECT_EQ(progressText(150LL << 20, 300LL << 20), "已下载 50%（150 MB / 300 MB）");
  EXPECT_EQ(progressText(5LL << 30, 6LL << 30), "已下载 83%（5120 MB / 6144 MB）");  // beyond 32-bit products
  EXPECT_EQ(progressPercent(999, 1000), 99);
}

TEST_F(DownloadTest, ProbeDecidesThePath) {
  struct Case {
    const char* name;
    int headStatus;
    std::optional<std::string> acceptRanges;
    bool length;
    bool probeFails;
    bool ranged;
  } cases[] = {
      {"all four hold", 200, "bytes", true, false, true},
      {"Accept-Ranges none", 200, "none", true, false, false},
      {"Accept-Ranges absent", 200, std::nullopt, true, false, false},
      {"other case", 200, "Bytes", true, false, false},
      {"list of units", 200, "bytes, none", true, false, false},
      {"no length", 200, "bytes", false, false, false},
      {"HEAD 405", 405, "bytes", true, false, false},
      {"probe without answer", 200, "bytes", true, true, false},
  };
  for (const Case& c : cases) {
    FakeServer s;
    s.content = makeContent(4099);
    s.headStatus = c.headStatus;
    s.acceptRanges = c.acceptRanges;
    s.sendLength = c.length;
    s.probeFails = c.probeFails;
    FakeWindow w;
    Recorder r;
    Status st = runWith(s, w, r);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st->message;
    EXPECT_EQ(s.rangesRequested().size(), c.ranged ? 4u : 0u) << c.name;
    EXPECT_EQ(s.count("GET"), c.ranged ? 4 : 1) << c.name;
    EXPECT_EQ(s.count("HEAD"), c.probeFails ? downloadTries : 1) << c.name;  // the probe is tried like a part
    EXPECT_EQ(readFile(dir / pathFromUtf8("包 O'Neil.msix")), s.content) << c.name;
    for (auto& r : s.requests) {
      if (r.method == "HEAD" || !c.ranged) {
        EXPECT_TRUE(r.headers.empty()) << c.name;
      }
    }
  }
}

TEST_F(DownloadTest, RangedHappyPathFillsTheFileAndEndsAt100) {
  server.content = makeContent(1000003);
  server.chunk = 10000;
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(server.rangesRequested(), (std::vector<std::string>{"bytes=0-249999", "bytes=250000-499999",
                                                                 "bytes=500000-749999", "bytes=750000-1000002"}));
  EXPECT_EQ(readFile(pathFromUtf8(dest)), server.content);
  auto ev = window.snapshot();
  ASSERT_GE(ev.size(), 4u);
  EXPECT_EQ(ev[0], "open 正在下载 ChatGPT 100");
  EXPECT_EQ(ev[1], "text 准备下载（1 MB）...");
  EXPECT_EQ(ev[ev.size() - 2], "value 100");
  EXPECT_EQ(ev.back(), "close");
}

// Slow parts let the reporter tick; once the done signal is given nothing but the final 100 follows.
TEST_F(DownloadTest, ReporterTicksThenTheFinalUpdateComesLast) {
  server.content = makeContent(4 << 20);
  server.chunk = 128 << 10;
  server.readDelay = std::chrono::milliseconds(120);  // 8 reads per part, about a second
  ASSERT_TRUE(run().ok());
  auto ev = window.snapshot();
  int ticks = 0;
  for (auto& e : ev) ticks += startsWith(e, "text 已下载 ");
  EXPECT_GE(ticks, 1);
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2], "value 100");
  EXPECT_EQ(ev.back(), "close");
  EXPECT_EQ(window.afterClose, 0);
  // Progress never runs backwards.
  int last = -1;
  for (auto& e : ev)
    if (startsWith(e, "value ")) {
      int v = std::stoi(e.substr(6));
      EXPECT_GE(v, last);
      last = v;
    }
}

// ---- parts that fail for good, and tries that are spent

TEST_F(DownloadTest, PartsThatKeepFailingAreTriedFiveTimesAndTheLowestNumberedErrorIsReported) {
  server.content = makeContent(4000);
  // 502 rather than 503: a 503 while other parts read is a connection limit, tested below.
  server.partStatus = {{0, 500}, {3000, 502}};
  Status st = run();
  ASSERT_TRUE(st.failed());
  EXPECT_EQ(st->message, "服务器内部出错（状态码 500）");
  // Two parts with five tries each, two that succeed at once: a failed part does not stop the others.
  EXPECT_EQ(server.count("GET"), 12);
  // Answers that delivered nothing wait 1, 2, 4 and 8 s before the second to fifth try.
  EXPECT_EQ(recorder.sortedPauses(), (std::vector<int>{1, 1, 2, 2, 4, 4, 8, 8}));
  const std::vector<std::string> log = recorder.log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return startsWith(l, "下载分段 1/4 第 "); }), 4);
  EXPECT_NE(std::find(log.begin(), log.end(), "下载分段 4/4 第 4 次尝试失败：服务器内部出错（状态码 502），8 秒后重试"),
            log.end());
}

TEST_F(DownloadTest, OnlyPartTwoFailsLeavingZerosInItsRegion) {
  server.content = makeContent(4000);
  server.partStatus = {{2000, 404}};  // not a passing fault: no retry
  Status st = run();
  ASSERT_TRUE(st.failed());
  EXPECT_EQ(st->message, "服务器不支持分段下载（状态码 404）");
  EXPECT_EQ(server.count("GET"), 4);
  EXPECT_TRUE(recorder.pauses.empty());
  const std::string got = readFile(pathFromUtf8(dest));
  ASSERT_EQ(got.size(), 4000u);
  EXPECT_EQ(got.substr(0, 2000), server.content.substr(0, 2000));
  EXPECT_EQ(got.substr(2000, 1000), std::string(1000, '\0'));
  EXPECT_EQ(got.substr(3000), server.content.substr(3000));
  auto ev = window.snapshot();
  EXPECT_EQ(ev[ev.size() - 2], "value 100");
  EXPECT_EQ(ev.back(), "close");
}

// ---- a part cut for a passing reason continues from its next byte

TEST_F(DownloadTest, CutPartsContinueFromTheirNextUnwrittenByte) {
  struct Case {
    const char* name;
    AnswerFault fault;  // for the first GET, which is part 1's (parts start in order, each waits its turn below)
    std::string resumed;   // part 1's second request
    std::vector<int> pauses;
    const char* logged;    // part 1's retry line
  } cases[] = {
      {"connection reset mid-body", {false, 0, 300, "connection reset by peer"}, "bytes=300-999", {},
       "下载分段 1/4 第 1 次尝试失败：读取中断：connection reset by peer，0 秒后重试"},
      {"stall guard fired mid-body", {false, 0, 700, "The operation timed out"}, "bytes=700-999", {},
       "下载分段 1/4 第 1 次尝试失败：读取中断：The operation timed out，0 秒后重试"},
      {"no answer", {true, 0, std::nullopt, "connection refused"}, "bytes=0-999", {1},
       "下载分段 1/4 第 1 次尝试失败：请求失败：GET: connection refused，1 秒后重试"},
      {"502", {false, 502, std::nullopt, ""}, "bytes=0-999", {1},
       "下载分段 1/4 第 1 次尝试失败：服务器内部出错（状态码 502），1 秒后重试"},
      {"cut before any byte", {false, 0, 0, "connection reset by peer"}, "bytes=0-999", {1},
       "下载分段 1/4 第 1 次尝试失败：读取中断：connection reset by peer，1 秒后重试"},
  };
  for (const Case& c : cases) {
    FakeServer s;
    s.content = makeContent(4000);
    s.chunk = 100;
    s.etag = "\"v1\"";
    s.faults = {c.fault};
    FakeWindow w;
    Recorder r;
    // Only part 1 may take the first GET: the other parts wait until it has been answered.
    std::mutex gate;
    std::condition_variable opened;
    bool firstDone = false;
    HttpTransport transport = [&](const HttpRequest& request) {
      const bool isPart1 = request.method == "GET" && s.headerOf(request, "Range").value_or("").starts_with("bytes=0-");
      if (request.method == "GET" && !isPart1) {
        std::unique_lock lock(gate);
        opened.wait(lock, [&] { return firstDone; });
      }
      Result<HttpResponse> answer = s.answer(request);
      if (isPart1) {
        std::lock_guard lock(gate);
        firstDone = true;
        opened.notify_all();
      }
      return answer;
    };
    Status st = downloadWithProgress("http://dl.test/p.msix", dest, transport, w.opener(), r.options());
    ASSERT_TRUE(st.ok()) << c.name << ": " << st->message;
    EXPECT_EQ(readFile(pathFromUtf8(dest)), s.content) << c.name;
    const std::vector<std::string> ranges = s.rangesRequested();
    EXPECT_EQ(ranges.size(), 5u) << c.name;
    EXPECT_NE(std::find(ranges.begin(), ranges.end(), c.resumed), ranges.end()) << c.name;
    EXPECT_EQ(r.sortedPauses(), c.pauses) << c.name;
    EXPECT_EQ(r.log(), std::vector<std::string>{c.logged}) << c.name;
    // Every retry names the probed version again.
    for (const HttpRequest& q : s.requests)
      if (q.method == "GET") {
        EXPECT_EQ(s.headerOf(q, "If-Range"), "\"v1\"") << c.name;
      }
    // Bytes fetched again are not counted twice: the window never goes past the file's size.
    for (const std::string& e : w.snapshot()) {
      if (startsWith(e, "value ")) {
        EXPECT_LE(std::stoi(e.substr(6)), 100) << c.name;
      }
      if (startsWith(e, "text 已下载 ")) {
        EXPECT_TRUE(e.find("%（0 MB / 0 MB）") != std::string::npos) << e;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(pathFromUtf8(downloadRecordPath(dest)))) << c.name;
  }
}

// Cut after cut, the bytes the server sends add up to the package once, and the counter that
// feeds the window ends exactly at the size.
TEST_F(DownloadTest, ManyCutsServeEachByteOnce) {
  server.content = makeContent(1 << 20);
  server.chunk = 4096;
  // Seven cuts among four parts: whichever part the scheduler lets take the most gets at most four
  // (the other three take one each with their first answer), so its fifth try always finishes it.
  // With more, a loaded machine could hand one part five cuts and end the download.
  for (int i = 0; i < 7; ++i) server.faults.push_back(AnswerFault{false, 0, 50000, "connection reset by peer"});
  server.readDelay = std::chrono::milliseconds(1);
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(readFile(pathFromUtf8(dest)), server.content);
  EXPECT_EQ(server.served.load(), 1 << 20);
  EXPECT_EQ(server.count("GET"), 4 + 7);
  EXPECT_TRUE(recorder.pauses.empty());  // every cut came after data: the next try went at once
  int last = -1;
  for (const std::string& e : window.snapshot())
    if (startsWith(e, "value ")) {
      const int v = std::stoi(e.substr(6));
      EXPECT_GE(v, last);
      EXPECT_LE(v, 100);
      last = v;
    }
}

// While a part waits, the window says so; once data flows it shows progress again.
TEST_F(DownloadTest, TheWindowShowsTheWaitThenProgressAgain) {
  server.content = makeContent(4000);
  server.faults = {AnswerFault{true, 0, std::nullopt, "connection refused"},
                   AnswerFault{true, 0, std::nullopt, "connection refused"}};
  server.chunk = 100;
  server.readDelay = std::chrono::milliseconds(100);  // the reporter ticks while the parts run
  recorder.duringPause = [&] {
    // The reporter's next tick shows the wait: wait for that state, not for a time.
    for (int i = 0; i < 200; ++i) {
      for (const std::string& e : window.snapshot())
        if (startsWith(e, "text 连接中断，")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  ASSERT_TRUE(run().ok());
  const auto ev = window.snapshot();
  auto wait = std::find_if(ev.begin(), ev.end(), [](const std::string& e) { return startsWith(e, "text 连接中断，"); });
  ASSERT_NE(wait, ev.end());
  EXPECT_TRUE(*wait == "text " + retryText(1, 1) || *wait == "text " + retryText(2, 2)) << *wait;
  EXPECT_EQ(retryText(1, 1), "连接中断，1 秒后重试（第 1 次）...");
  EXPECT_NE(std::find_if(wait, ev.end(), [](const std::string& e) { return startsWith(e, "text 已下载 "); }), ev.end());
  EXPECT_EQ(ev.back(), "close");
}

// ---- ranges that cannot be trusted: one stream from the start

TEST_F(DownloadTest, UntrustworthyRangesFallBackToOneStream) {
  const std::string date = "Tue, 15 Dec 2026 08:00:00 GMT", later = "Wed, 16 Dec 2026 01:00:00 GMT";
  struct Case {
    const char* name;
    std::function<void(FakeServer&)> setUp;
    const char* reason;  // in the fallback's log line
  } cases[] = {
      {"whole file for a range", [](FakeServer& s) { s.ignoreRange = true; }, "服务器不支持分段下载（状态码 200）"},
      {"416", [](FakeServer& s) { s.partStatus = {{2000, 416}}; }, "服务器不支持分段下载（状态码 416）"},
      {"a new strong ETag on every answer", [](FakeServer& s) { s.rotateEtag = true; },
       "服务器上的安装包在下载期间已更换（ETag 由 \"r1\" 变为 \"r"},
      {"another ETag in a part, If-Range ignored",
       [&](FakeServer& s) {
         s.etag = "\"v1\"";
         s.partEtag = "\"v2\"";
       },
       "服务器上的安装包在下载期间已更换（ETag 由 \"v1\" 变为 \"v2\"）"},
      {"another date and no ETag",
       [&](FakeServer& s) {
         s.lastModified = date;
         s.partLastModified = later;
       },
       "服务器上的安装包在下载期间已更换（Last-Modified 由 Tue, 15 Dec 2026 08:00:00 GMT 变为 Wed, 16 Dec 2026 01:00:00 GMT）"},
      {"misplaced range", [](FakeServer& s) { s.misplacedPart = 1000; },
       "服务器返回的分段范围不符（请求 bytes 1000-1999，收到 bytes 999-1998/4000）"},
      {"overlong range", [](FakeServer& s) { s.overlongPart = 1000; },
       "服务器返回的分段范围不符（请求 bytes 1000-1999，收到 bytes 1000-2009/4000）"},
      {"another size", [](FakeServer& s) { s.otherTotalPart = 1000; },
       "服务器返回的分段范围不符（请求 bytes 1000-1999，收到 bytes 1000-1999/4001）"},
      {"unknown size", [](FakeServer& s) { s.starTotalPart = 1000; },
       "服务器返回的分段范围不符（请求 bytes 1000-1999，收到 bytes 1000-1999/*）"},
  };
  for (const Case& c : cases) {
    FakeServer s;
    s.content = makeContent(4000);
    c.setUp(s);
    FakeWindow w;
    Recorder r;
    Status st = runWith(s, w, r);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st->message;
    EXPECT_EQ(readFile(pathFromUtf8(dest)), s.content) << c.name;
    // The last GET is the one stream: no Range, from the start.
    EXPECT_EQ(s.getsInOrder().back(), "") << c.name;
    const std::vector<std::string> log = r.log();
    ASSERT_FALSE(log.empty()) << c.name;
    EXPECT_TRUE(startsWith(log.back(), std::string("分段下载不可靠（") + c.reason)) << c.name << ": " << log.back();
    EXPECT_TRUE(log.back().ends_with("），改为单线程从头下载")) << log.back();
    const auto ev = w.snapshot();
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "open 正在下载 ChatGPT 100"), 1) << c.name;  // one window throughout
    EXPECT_EQ(ev.back(), "close") << c.name;
    EXPECT_EQ(w.afterClose, 0) << c.name;
  }
}

// The other parts end at once when one of them finds the ranges untrustworthy: they do not
// fetch the rest of their ranges only for the one stream to fetch them again. Part 1 is turned
// away once each of the three others sits in its second read; that read returns only well after
// the refusal was handled, and is the last one each may make.
TEST_F(DownloadTest, AFallbackEndsTheOtherParts) {
  server.content = makeContent(4 << 20);
  server.chunk = 65536;  // a part takes 16 reads
  server.partStatus = {{0, 416}};
  std::mutex m;
  std::condition_variable changed;
  std::set<std::thread::id> partThreads;  // the three parts that are not turned away
  std::map<std::thread::id, int> reads;
  bool refusalClosed = false;
  server.readGate = [&] {
    std::unique_lock lock(m);
    const auto self = std::this_thread::get_id();
    if (!partThreads.contains(self)) return;  // the one stream after the fallback
    const int n = ++reads[self];
    changed.notify_all();
    if (n != 2) return;
    changed.wait(lock, [&] { return refusalClosed; });
    lock.unlock();
    // The refusing part gives the stop right after closing its answer; this margin is the only
    // time in the test, and only a thread held off the CPU for all of it could read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  HttpTransport transport = [&](const HttpRequest& r) {
    const std::string range = server.headerOf(r, "Range").value_or("");
    if (!range.starts_with("bytes=0-")) {
      if (!range.empty()) {
        std::lock_guard lock(m);
        partThreads.insert(std::this_thread::get_id());
      }
      return server.answer(r);
    }
    {
      std::unique_lock lock(m);
      changed.wait(lock, [&] {
        return reads.size() == 3 && std::all_of(reads.begin(), reads.end(), [](const auto& r) { return r.second == 2; });
      });
    }
    Result<HttpResponse> refused = server.answer(r);
    if (refused) {
      refused->body.close = [&, close = refused->body.close] {
        close();
        std::lock_guard lock(m);
        refusalClosed = true;
        changed.notify_all();
      };
    }
    return refused;
  };
  ASSERT_TRUE(downloadWithProgress("http://dl.test/p.msix", dest, transport, window.opener(), recorder.options()).ok());
  EXPECT_EQ(readFile(pathFromUtf8(dest)), server.content);
  EXPECT_EQ(server.getsInOrder().back(), "");
  // The whole file once, and two reads of each of the three parts: none after the one under way.
  EXPECT_EQ(server.served.load(), (4 << 20) + 3 * 2 * 65536) << server.getsInOrder().size();
  for (const auto& [thread, count] : reads) EXPECT_EQ(count, 2);
  EXPECT_EQ(server.foreignCloses.load(), 0);
  EXPECT_EQ(server.readsAfterClose.load(), 0);
}

// A part whose server went silent is not cut short from another thread: its read ends by the
// idle limit (WinHTTP's receive time-out), and then it closes its own answer. The download goes
// on as one stream once every part has ended.
TEST_F(DownloadTest, AFallbackWaitsForAPartBlockedInARead) {
  server.content = makeContent(400000);
  server.stalledPart = 100000;  // part 2 blocks in its first read
  server.stalledFor = std::chrono::milliseconds(300);
  server.partStatus = {{200000, 416}};  // part 3 finds the ranges untrustworthy
  DownloadOptions options = recorder.options();
  options.idleLimit = server.stalledFor;
  // Part 3 is turned away only once part 2 sits in its read.
  HttpTransport transport = [&](const HttpRequest& r) {
    if (server.headerOf(r, "Range").value_or("").starts_with("bytes=200000-"))
      while (!server.stallStarted) std::this_thread::yield();
    return server.answer(r);
  };
  ASSERT_TRUE(downloadWithProgress("http://dl.test/p.msix", dest, transport, window.opener(), options).ok());
  EXPECT_EQ(readFile(pathFromUtf8(dest)), server.content);
  EXPECT_EQ(server.getsInOrder().back(), "");
  EXPECT_EQ(server.foreignCloses.load(), 0);
  EXPECT_EQ(server.readsAfterClose.load(), 0);
  const std::vector<std::string> gets = server.getsInOrder();
  EXPECT_EQ(std::count(gets.begin(), gets.end(), "bytes=100000-199999"), 1) << "the blocked part tried again after the fallback";
}

// When the one stream fails too, its error is the download's.
TEST_F(DownloadTest, FallbackThatFailsTooReportsTheStreamsError) {
  server.content = makeContent(4000);
  server.ignoreRange = true;
  server.failReadAfter = 1000;  // every whole answer is cut
  Status st = run();
  ASSERT_TRUE(st.failed());
  EXPECT_EQ(st->message, "下载中断：connection reset by peer");
  EXPECT_FALSE(recordExists());
  const auto ev = window.snapshot();
  EXPECT_EQ(std::vector<std::string>(ev.end() - 2, ev.end()), (std::vector<std::string>{"close", "body.close"}));
}

// Every part names the probed version of the file, so a server whose file changed since the
// probe answers 200 instead of mixing two versions into one package. A weak ETag may not be
// used that way, and a date may not be sent when there is a tag: the parts then carry nothing
// and their answers' tags are compared here.
TEST_F(DownloadTest, PartsCarryIfRangeOnlyWithAStrongValidator) {
  struct Case {
    const char* name;
    std::optional<std::string> etag, lastModified;
    std::optional<std::string> ifRange;
    std::optional<std::string> date = "Wed, 16 Dec 2026 10:00:00 GMT";  // of every answer
  } cases[] = {
      {"strong ETag", "\"abc\"", "Tue, 15 Dec 2026 08:00:00 GMT", "\"abc\""},
      {"weak ETag", "W/\"abc\"", "Tue, 15 Dec 2026 08:00:00 GMT", std::nullopt},
      {"Last-Modified only", std::nullopt, "Tue, 15 Dec 2026 08:00:00 GMT", "Tue, 15 Dec 2026 08:00:00 GMT"},
      {"Last-Modified one second before the Date", std::nullopt, "Wed, 16 Dec 2026 09:59:59 GMT",
       "Wed, 16 Dec 2026 09:59:59 GMT"},
      // A file changed twice within the second of its date would keep the date: a weak validator.
      {"Last-Modified in the Date's second", std::nullopt, "Wed, 16 Dec 2026 10:00:00 GMT", std::nullopt},
      {"Last-Modified after the Date", std::nullopt, "Wed, 16 Dec 2026 10:00:01 GMT", std::nullopt},
      {"Last-Modified without a Date", std::nullopt, "Tue, 15 Dec 2026 08:00:00 GMT", std::nullopt, std::nullopt},
      {"Last-Modified not an IMF-fixdate", std::nullopt, "Tuesday, 15-Dec-26 08:00:00 GMT", std::nullopt},
      {"ETag not fit for a header", "\"\u00e9\"", "Tue, 15 Dec 2026 08:00:00 GMT", std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeServer s;
    s.content = makeContent(4000);
    s.etag = c.etag;
    s.lastModified = c.lastModified;
    s.date = c.date;
    FakeWindow w;
    Recorder r;
    ASSERT_TRUE(runWith(s, w, r).ok()) << c.name;
    EXPECT_EQ(s.rangesRequested().size(), 4u) << c.name;  // no fallback: the server served the ranges
    for (const HttpRequest& q : s.requests)
      if (q.method == "GET") {
        EXPECT_EQ(s.headerOf(q, "If-Range"), c.ifRange) << c.name;
      }
    EXPECT_EQ(readFile(pathFromUtf8(dest)), s.content) << c.name;
  }
}

TEST_F(DownloadTest, WeakETagOfAnotherVersionInAPartFallsBack) {
  server.content = makeContent(4000);
  server.etag = "W/\"v1\"";
  server.partEtag = "W/\"v2\"";
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(server.getsInOrder().back(), "");
  EXPECT_EQ(recorder.log().back(),
            "分段下载不可靠（服务器上的安装包在下载期间已更换（ETag 由 W/\"v1\" 变为 W/\"v2\"）），改为单线程从头下载");
}

// ---- the single stream

TEST_F(DownloadTest, SingleStreamContinuesACutWithARange) {
  struct Case {
    const char* name;
    bool serverIgnoresRanges;
    std::optional<std::string> etag;
    std::vector<std::string> gets;
  } cases[] = {
      {"206 from the asked byte", false, "\"s1\"", {"", "bytes=120000-"}},
      {"weak ETag: no If-Range, the answer's tag compared", false, "W/\"s1\"", {"", "bytes=120000-"}},
      {"200 starts over", true, "\"s1\"", {"", "bytes=120000-"}},
  };
  for (const Case& c : cases) {
    FakeServer s;
    s.content = makeContent(300000);
    s.acceptRanges = std::nullopt;  // no ranged plan
    s.ignoreRange = c.serverIgnoresRanges;
    s.etag = c.etag;
    s.chunk = 40000;
    s.faults = {AnswerFault{false, 0, 120000, "connection reset by peer"}};
    FakeWindow w;
    Recorder r;
    Status st = runWith(s, w, r);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st->message;
    EXPECT_EQ(readFile(pathFromUtf8(dest)), s.content) << c.name;
    EXPECT_EQ(s.getsInOrder(), c.gets) << c.name;
    const HttpRequest& resumed = s.requests.back();
    EXPECT_EQ(s.headerOf(resumed, "If-Range"), c.etag && !c.etag->starts_with("W/") ? c.etag : std::nullopt) << c.name;
    EXPECT_EQ(r.log(), std::vector<std::string>{"下载第 1 次尝试失败：下载中断：connection reset by peer，0 秒后重试"});
    EXPECT_EQ(s.served.load(), c.serverIgnoresRanges ? 420000 : 300000) << c.name;
  }
}

// A server that only ever sends the whole file, and cuts it every time: five tries, then the
// last failure's own text.
TEST_F(DownloadTest, SingleStreamMustDeliverTheAnnouncedLength) {
  const std::string probed = makeContent(5000);
  struct Case {
    const char* name;
    std::string body;
    int64_t announced;    // the GET's own length, -1 for none
    const char* message;  // nullptr: success
    int gets;
  } cases[] = {
      {"chunked, one byte short of the probe", probed.substr(0, 4999), -1,
       "下载中断：连接在收到 4999 字节后结束（应为 5000 字节）", 5},
      {"chunked, longer than the probe", probed + "0123456789", -1, "下载中断：收到的数据超过应有的 5000 字节", 1},
      {"fixed length, body ends early", probed.substr(0, 3000), 5000,
       "下载中断：连接在收到 3000 字节后结束（应为 5000 字节）", 5},
      {"fixed length of its own, complete", probed.substr(0, 3000), 3000, nullptr, 1},
      {"chunked, exactly the probe's length", probed, -1, nullptr, 1},
  };
  for (const Case& c : cases) {
    FakeServer s;
    s.content = probed;
    s.acceptRanges = std::nullopt;
    s.ignoreRange = true;
    s.getBody = c.body;
    s.getLength = c.announced;
    FakeWindow w;
    Recorder r;
    Status st = runWith(s, w, r);
    EXPECT_EQ(s.count("GET"), c.gets) << c.name;
    if (!c.message) {
      EXPECT_TRUE(st.ok()) << c.name << ": " << st->message;
      EXPECT_EQ(readFile(pathFromUtf8(dest)), c.body) << c.name;
      continue;
    }
    ASSERT_TRUE(st.failed()) << c.name;
    EXPECT_EQ(st->message, c.message) << c.name;
    EXPECT_EQ(w.snapshot().back(), "close") << c.name;
  }
}

TEST_F(DownloadTest, SingleStreamServerErrorsAreRetriedWithTheWaitShown) {
  server.content = makeContent(3000);
  server.acceptRanges = std::nullopt;
  server.faults = {AnswerFault{false, 503, std::nullopt, ""}, AnswerFault{true, 0, std::nullopt, "connection refused"}};
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(readFile(pathFromUtf8(dest)), server.content);
  EXPECT_EQ(recorder.pauses, (std::vector<int>{1, 2}));
  EXPECT_EQ(recorder.log(), (std::vector<std::string>{"下载第 1 次尝试失败：服务器暂时无法提供服务（状态码 503），1 秒后重试",
                                                       "下载第 2 次尝试失败：请求失败：GET: connection refused，2 秒后重试"}));
  // The window opens for the first wait, says it, and goes back to progress when data flows.
  std::vector<std::string> ev = window.snapshot();
  std::erase(ev, "body.close");
  EXPECT_EQ(std::vector<std::string>(ev.begin(), ev.begin() + 4),
            (std::vector<std::string>{"open 正在下载 ChatGPT 100", "text 正在下载，请稍候...",
                                      "text 连接中断，1 秒后重试（第 1 次）...", "text 连接中断，2 秒后重试（第 2 次）..."}));
  EXPECT_EQ(ev.back(), "close");
}

TEST_F(DownloadTest, SingleStreamRefusedForGoodTouchesNothing) {
  server.acceptRanges = std::nullopt;
  server.getStatus = 404;
  {
    std::ofstream(pathFromUtf8(dest), std::ios::binary) << "earlier";
  }
  Status st = run();
  ASSERT_TRUE(st.failed());
  EXPECT_EQ(st->message, "服务器返回 404：下载服务器上没有这个安装包，请联系中转站客服。");
  EXPECT_EQ(server.count("GET"), 1);
  EXPECT_EQ(readFile(pathFromUtf8(dest)), "earlier");
  EXPECT_EQ(window.snapshot(), std::vector<std::string>{"body.close"});  // no window, body closed
}

TEST_F(DownloadTest, SingleStreamReadErrorClosesWindowBeforeBody) {
  server.content = makeContent(200000);
  server.acceptRanges = std::nullopt;
  server.ignoreRange = true;
  server.failReadAfter = 100000;
  Status st = run();
  ASSERT_TRUE(st.failed());
  EXPECT_EQ(st->message, "下载中断：connection reset by peer");
  ASSERT_TRUE(st->cause);
  EXPECT_EQ(st->cause->message, "connection reset by peer");
  EXPECT_EQ(server.count("GET"), 5);
  auto ev = window.snapshot();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2], "close");
  EXPECT_EQ(ev.back(), "body.close");
  EXPECT_EQ(readFile(pathFromUtf8(dest)), server.content.substr(0, 100000));
}

TEST_F(DownloadTest, MalformedUrlGivesTheHttpLayersErrorUnchanged) {
  {
    std::ofstream(pathFromUtf8(dest)) << "x";
  }
  Status st = downloadParallel("http://dl.test:99999/p.msix", dest, 4, FileVersion{}, server.transport(),
                               window.opener(), recorder.options());
  ASSERT_TRUE(st.failed());
  EXPECT_TRUE(startsWith(st->message, "GET http://dl.test:99999/p.msix: ")) << st->message;
  EXPECT_EQ(server.count("GET"), 0);
  EXPECT_TRUE(recorder.pauses.empty());
}

TEST_F(DownloadTest, TotalsBelowFourBytesRequestNoEmptyRanges) {
  for (size_t n : {1, 2, 3}) {
    FakeServer s;
    s.content = makeContent(n);
    FakeWindow w;
    ASSERT_TRUE(downloadWithProgress("http://dl.test/p.msix", dest, s.transport(), w.opener()).ok());
    EXPECT_EQ(s.rangesRequested(), std::vector<std::string>{"bytes=0-" + std::to_string(n - 1)});
    EXPECT_EQ(readFile(pathFromUtf8(dest)), s.content);
  }
}

TEST_F(DownloadTest, UncreatableDestinationFailsBeforeAnyRangeOrWindow) {
  server.content = makeContent(4000);
  dest = pathToUtf8(dir / "missing" / "p.msix");
  Status st = run();
  ASSERT_TRUE(st.failed());
  EXPECT_TRUE(startsWith(st->message, "创建文件失败：open ")) << st->message;
  EXPECT_EQ(server.count("GET"), 0);
  EXPECT_TRUE(window.snapshot().empty());
}

TEST_F(DownloadTest, SingleStreamWithoutLengthKeepsTheWaitingText) {
  server.content = makeContent(300000);
  server.acceptRanges = std::nullopt;
  server.sendLength = false;
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(readFile(pathFromUtf8(dest)), server.content);
  EXPECT_EQ(window.snapshot(), (std::vector<std::string>{"open 正在下载 ChatGPT 100", "text 正在下载，请稍候...",
                                                          "value 100", "close", "body.close"}));
}

TEST_F(DownloadTest, SingleStreamWithLengthShowsPercentages) {
  server.content = makeContent(3 << 20);
  server.acceptRanges = std::nullopt;
  server.chunk = 1 << 20;
  ASSERT_TRUE(run().ok());
  auto ev = window.snapshot();
  ASSERT_GE(ev.size(), 7u);
  EXPECT_EQ(ev[0], "open 正在下载 ChatGPT 100");
  EXPECT_EQ(ev[1], "text 正在下载，请稍候...");
  EXPECT_NE(std::find(ev.begin(), ev.end(), "text 已下载 33%（1 MB / 3 MB）"), ev.end());
  EXPECT_EQ(std::vector<std::string>(ev.end() - 5, ev.end()),
            (std::vector<std::string>{"value 100", "text 已下载 100%（3 MB / 3 MB）", "value 100", "close", "body.close"}));
}

TEST_F(DownloadTest, SingleStreamUncreatableDestinationClosesTheOpenWindow) {
  server.content = makeContent(1000);
  server.acceptRanges = std::nullopt;
  dest = pathToUtf8(dir / "missing" / "p.msix");
  Status st = run();
  ASSERT_TRUE(st.failed());
  EXPECT_TRUE(startsWith(st->message, "创建文件失败：")) << st->message;
  auto ev = window.snapshot();
  EXPECT_EQ(ev, (std::vector<std::string>{"open 正在下载 ChatGPT 100", "text 正在下载，请稍候...", "close",
                                           "body.close"}));
}

TEST_F(DownloadTest, NoWindowChangesNothing) {
  server.content = makeContent(100000);
  window.opens = false;
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(readFile(pathFromUtf8(dest)), server.content);
  for (auto& e : window.snapshot()) EXPECT_TRUE(e == "open 正在下载 ChatGPT 100" || e == "body.close") << e;
}

TEST_F(DownloadTest, EveryDownloadRequestHasTheIdleLimitAndNoOverallLimit) {
  server.content = makeContent(5000);
  ASSERT_TRUE(run().ok());
  for (auto& r : server.requests) {
    EXPECT_EQ(r.idleLimit, downloadIdleLimit);
    EXPECT_FALSE(r.timeLimit);
  }
}

// ---- the next run continues

TEST(DownloadRecordText, RoundTripAndRefusals) {
  DownloadRecord r{"https://dl.test/p.msix", 4000, "Tue, 15 Dec 2026 08:00:00 GMT",
                   {{{0, 500, 999}, {1000, 2000, 1999}, {2000, 2000, 2999}, {3000, 3999, 3999}}}};
  const std::string text = formatDownloadRecord(r);
  EXPECT_EQ(text, "tarnwell-download 1\nurl https://dl.test/p.msix\nsize 4000\nvalidator Tue, 15 Dec 2026 08:00:00 GMT\n"
                  "part 0 500 999\npart 1000 2000 1999\npart 2000 2000 2999\npart 3000 3999 3999\n");
  std::optional<DownloadRecord> back = parseDownloadRecord(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(formatDownloadRecord(*back), text);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::pair<const char*, std::string> bad[] = {
      {"cut short", text.substr(0, text.size() - 1)},
      {"a line missing", replaced("part 3000 3999 3999\n", "")},
      {"another layout", replaced("part 1000 2000 1999", "part 1001 2000 1999")},
      {"next past the part", replaced("part 0 500 999", "part 0 1001 999")},
      {"next before the part", replaced("part 1000 2000 1999", "part 1000 999 1999")},
      {"no size", replaced("size 4000", "size x")},
      {"no validator", replaced("validator Tue, 15 Dec 2026 08:00:00 GMT", "validator ")},
      {"another format", replaced("tarnwell-download 1", "tarnwell-download 2")},
      {"trailing text on a number", replaced("part 0 500 999", "part 0 500 999x")},
  };
  for (const auto& [name, t] : bad) EXPECT_FALSE(parseDownloadRecord(t)) << name;
}

// A run that ends in failure leaves the partial file and its record; the next one asks only for
// what is missing when the server still has the same file, and starts afresh otherwise.
TEST_F(DownloadTest, TheNextRunContinuesTheSameFileAndRestartsAnother) {
  const std::string content = makeContent(40000);
  auto server1 = [&] {
    auto s = std::make_unique<FakeServer>();
    s->content = content;
    s->etag = "\"v1\"";
    s->chunk = 1000;
    return s;
  };
  struct Case {
    const char* name;
    std::optional<std::string> etag, lastModified;  // of the second run's server
    bool continues;
  } cases[] = {
      {"same strong ETag", "\"v1\"", std::nullopt, true},
      {"another ETag", "\"v2\"", std::nullopt, false},
      {"weak ETag now", "W/\"v1\"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(pathFromUtf8(dest));
    std::filesystem::remove(pathFromUtf8(downloadRecordPath(dest)));
    // First run: the server refuses after 18000 bytes in all.
    auto first = server1();
    first->byteBudget = 18000;
    FakeWindow w1;
    Recorder r1;
    Status st = runWith(*first, w1, r1);
    ASSERT_TRUE(st.failed()) << c.name;
    EXPECT_TRUE(startsWith(st->message, "读取中断：") || startsWith(st->message, "请求失败：")) << st->message;
    const std::optional<DownloadRecord> saved = parseDownloadRecord(record());
    ASSERT_TRUE(saved) << c.name << ": " << record();
    EXPECT_EQ(saved->url, "http://dl.test/p.msix");
    EXPECT_EQ(saved->validator, "\"v1\"");
    int64_t have = 0;
    std::vector<std::string> missing;
    for (const PartProgress& p : saved->parts) {
      have += p.next - p.first;
      if (p.next <= p.last) missing.push_back("bytes=" + std::to_string(p.next) + "-" + std::to_string(p.last));
      // What the record names as present is in the file.
      EXPECT_EQ(readFile(pathFromUtf8(dest)).substr(p.first, p.next - p.first), content.substr(p.first, p.next - p.first));
    }
    EXPECT_EQ(have, 18000) << c.name;
    std::sort(missing.begin(), missing.end());

    // Second run.
    FakeServer second;
    second.content = c.continues ? content : makeContent(40000).replace(0, 5, "other");
    second.etag = c.etag;
    second.lastModified = c.lastModified;
    FakeWindow w2;
    Recorder r2;
    std::vector<std::pair<int64_t, int64_t>> roomAsked;  // size, bytes already on disk
    DownloadOptions o = r2.options();
    o.checkSize = [&](int64_t size, int64_t onDisk) {
      roomAsked.emplace_back(size, onDisk);
      return Status(ok);
    };
    ASSERT_TRUE(downloadWithProgress("http://dl.test/p.msix", dest, second.transport(), w2.opener(), o).ok()) << c.name;
    // Room is asked for only what a continued download still lacks.
    EXPECT_EQ(roomAsked, (std::vector<std::pair<int64_t, int64_t>>{{40000, c.continues ? 18000 : 0}})) << c.name;
    EXPECT_EQ(readFile(pathFromUtf8(dest)), second.content) << c.name;
    EXPECT_FALSE(recordExists()) << c.name;
    if (c.continues) {
      EXPECT_EQ(second.rangesRequested(), missing) << c.name;
      EXPECT_EQ(second.served.load(), 40000 - 18000) << c.name;
      EXPECT_EQ(r2.log().front(), "继续上次未完成的下载：已有 18000 / 40000 字节");
      EXPECT_EQ(w2.snapshot()[1], "text 准备下载（0 MB）...");
    } else {
      EXPECT_EQ(second.rangesRequested(), (std::vector<std::string>{"bytes=0-9999", "bytes=10000-19999",
                                                                     "bytes=20000-29999", "bytes=30000-39999"}));
      EXPECT_EQ(second.served.load(), 40000) << c.name;
      EXPECT_EQ(r2.log().front(), "上次未完成的下载与服务器上的安装包不符，删除后重新下载");
    }
  }
}

TEST_F(DownloadTest, ARecordIsKeptWhenTheProbeGetsNoAnswerAndDroppedWhenRangesGo) {
  server.content = makeContent(8000);
  server.etag = "\"v1\"";
  server.partStatus = {{6000, 404}};
  ASSERT_TRUE(run().failed());
  ASSERT_TRUE(recordExists());
  const std::string kept = record();
  EXPECT_EQ(parseDownloadRecord(kept)->parts[3].next, 6000);

  // No answer at all: the network may be down; nothing of the earlier run is thrown away.
  FakeServer down;
  down.content = server.content;
  down.probeFails = true;
  down.faults = std::deque<AnswerFault>(5, AnswerFault{true, 0, std::nullopt, "connection refused"});
  FakeWindow w;
  Recorder r;
  Status st = runWith(down, w, r);
  ASSERT_TRUE(st.failed());
  EXPECT_EQ(st->message, "请求失败：GET: connection refused");
  EXPECT_EQ(record(), kept);
  EXPECT_EQ(std::filesystem::file_size(pathFromUtf8(dest)), 8000u);

  // The server now answers without ranges: the record is of no use and goes with the file.
  FakeServer plain;
  plain.content = server.content;
  plain.etag = "\"v1\"";
  plain.acceptRanges = std::nullopt;
  FakeWindow w2;
  Recorder r2;
  ASSERT_TRUE(runWith(plain, w2, r2).ok());
  EXPECT_FALSE(recordExists());
  EXPECT_EQ(readFile(pathFromUtf8(dest)), plain.content);
  EXPECT_EQ(plain.served.load(), 8000);
}

// A probe that fails is tried again like a part, and one that never gets a good answer throws
// nothing away: the earlier run's record is continued, its validator in If-Range telling the
// server which file the bytes are of.
TEST_F(DownloadTest, AnEarlierRecordOutlivesAFailingProbe) {
  const std::string content = makeContent(8000);
  struct Case {
    const char* name;
    std::function<void(FakeServer&)> setUp;
    int heads;
    const char* logged;  // the line that says what was decided
    bool continues;      // only the missing bytes are fetched
  } cases[] = {
      {"probe fails once", [](FakeServer& s) { s.headFailures = 1; }, 2,
       "继续上次未完成的下载：已有 6500 / 8000 字节", true},
      {"probe answers 503", [](FakeServer& s) { s.headStatus = 503; }, downloadTries,
       "探测请求失败（服务器暂时无法提供服务（状态码 503）），按上次的记录继续下载：已有 6500 / 8000 字节", true},
      {"probe never answers", [](FakeServer& s) { s.probeFails = true; }, downloadTries,
       "探测请求失败（请求失败：HEAD: connection refused），按上次的记录继续下载：已有 6500 / 8000 字节", true},
      // The server has another file now: its answer to If-Range is the whole new file.
      {"probe answers 503, the file changed", [](FakeServer& s) {
         s.headStatus = 503;
         s.etag = "\"v2\"";
         s.content.replace(0, 5, "other");
       }, downloadTries, "分段下载不可靠（服务器上的安装包在下载期间已更换（ETag 由 \"v1\" 变为 \"v2\"）），改为单线程从头下载", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The earlier run: parts 1 to 3 whole, part 4 holding 500 of its 2000 bytes.
    std::string partial = content;
    std::fill(partial.begin() + 6500, partial.end(), '\0');
    testing::writeFile(pathFromUtf8(dest), partial);
    DownloadRecord earlier{"http://dl.test/p.msix", 8000, "\"v1\"", {}};
    earlier.parts = {PartProgress{0, 2000, 1999}, PartProgress{2000, 4000, 3999}, PartProgress{4000, 6000, 5999},
                     PartProgress{6000, 6500, 7999}};
    testing::writeFile(pathFromUtf8(downloadRecordPath(dest)), formatDownloadRecord(earlier));

    FakeServer s;
    s.content = content;
    s.etag = "\"v1\"";
    c.setUp(s);
    std::atomic<int> getsWithoutRecord{0};
    HttpTransport transport = [&](const HttpRequest& r) {
      if (r.method == "GET" && !recordExists()) ++getsWithoutRecord;
      return s.answer(r);
    };
    FakeWindow w;
    Recorder r;
    Status st = downloadWithProgress("http://dl.test/p.msix", dest, transport, w.opener(), r.options());
    ASSERT_TRUE(st.ok()) << st->message;
    EXPECT_EQ(readFile(pathFromUtf8(dest)), s.content);
    EXPECT_FALSE(recordExists());
    EXPECT_EQ(s.count("HEAD"), c.heads);
    const std::vector<std::string> log = r.log();
    EXPECT_NE(std::find(log.begin(), log.end(), c.logged), log.end()) << ::testing::PrintToString(log);
    if (c.continues) {
      EXPECT_EQ(s.rangesRequested(), std::vector<std::string>{"bytes=6500-7999"});
      EXPECT_EQ(s.served.load(), 1500);
      EXPECT_EQ(getsWithoutRecord.load(), 0);  // the record stays until the file is whole
      for (const HttpRequest& q : s.requests)
        if (q.method == "GET") {
          EXPECT_EQ(s.headerOf(q, "If-Range"), "\"v1\"");
        }
    } else {
      EXPECT_EQ(s.getsInOrder().back(), "");
    }
    if (c.heads > 1) {
      EXPECT_EQ(log.front().rfind("探测请求第 1 次尝试失败：", 0), 0u) << log.front();
    }
  }
}

// ---- servers that limit connections per client

// Hosts with nginx limit_conn answer 503, others 429, to connections beyond their limit. The
// download goes on with fewer parts at once and keeps every byte it has; no part spends its
// tries on those answers.
TEST_F(DownloadTest, AConnectionLimitMeansFewerPartsAtOnce) {
  struct Case {
    const char* name;
    int status;
    std::optional<std::string> retryAfter;
    int limit;
  } cases[] = {
      {"503 beyond two", 503, std::nullopt, 2},
      {"429 with Retry-After: 1 beyond two", 429, "1", 2},
      {"503 beyond one", 503, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pathFromUtf8(dest));
    FakeServer s;
    s.content = makeContent(4 << 20);
    s.etag = "\"v1\"";
    s.readDelay = std::chrono::milliseconds(2);  // a part takes 16 reads: the parts overlap
    s.connectionLimit = c.limit;
    s.busyStatus = c.status;
    s.busyRetryAfter = c.retryAfter;
    FakeWindow w;
    Recorder r;
    Status st = runWith(s, w, r);
    ASSERT_TRUE(st.ok()) << st->message << "\n" << ::testing::PrintToString(r.log());
    EXPECT_EQ(readFile(pathFromUtf8(dest)), s.content);
    EXPECT_LE(s.served.load(), (4 << 20) + (1 << 20));
    EXPECT_GT(s.busyAnswers.load(), 0);
    const std::vector<std::string> log = r.log();
    const bool lowered = std::any_of(log.begin(), log.end(), [](const std::string& l) {
      return startsWith(l, "服务器限制了同时连接的数量（下载分段 ");
    });
    EXPECT_TRUE(lowered) << ::testing::PrintToString(log);
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return contains(l, "不支持分段"); }));
    if (c.retryAfter) {
      const std::vector<int> pauses = r.sortedPauses();
      EXPECT_NE(std::find(pauses.begin(), pauses.end(), 1), pauses.end()) << "Retry-After was not waited for";
    }
  }
}

// When the server keeps refusing even one connection, the user is told that, not that ranges
// are unsupported.
TEST_F(DownloadTest, AServerThatRefusesEveryConnectionSaysSo) {
  server.content = makeContent(4000);
  server.connectionLimit = 0;
  Status st = run();
  ASSERT_TRUE(st.failed());
  EXPECT_EQ(st->message, "服务器暂时无法提供服务（状态码 503）");
}

// Each try's number, whether it follows a failure, and its pause in seconds, for what happened
// in the tries before it.
TEST(TrySchedule, PausesFollowWhatTheTriesBrought) {
  struct Step {
    int number;
    bool afterFailure;
    int pause;
    std::function<void(TrySchedule&)> then;  // what this try brought
  };
  auto nothing = [](TrySchedule&) {};
  auto bytes = [](TrySchedule& t) { t.delivered(); };
  auto retryAfter = [](int s) { return [s](TrySchedule& t) { t.serverAsked(std::chrono::seconds(s)); }; };
  auto turnedAway = [](int s) {
    return [s](TrySchedule& t) {
      t.serverAsked(std::chrono::seconds(s));
      t.uncount();
    };
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"nothing ever comes", {{1, false, 0, nothing}, {2, true, 1, nothing}, {3, true, 2, nothing}, {4, true, 4, nothing},
                              {5, true, 8, nothing}}},
      {"a try that brought bytes is followed at once", {{1, false, 0, bytes}, {2, true, 0, nothing}, {3, true, 2, bytes},
                                                        {4, true, 0, nothing}, {5, true, 8, nothing}}},
      {"Retry-After longer than the schedule", {{1, false, 0, retryAfter(5)}, {2, true, 5, retryAfter(1)},
                                                {3, true, 2, nothing}, {4, true, 4, nothing}, {5, true, 8, nothing}}},
      {"turned away by a limit, first try", {{1, false, 0, turnedAway(1)}, {1, false, 1, turnedAway(0)},
                                             {1, false, 0, nothing}, {2, true, 1, nothing}, {3, true, 2, nothing},
                                             {4, true, 4, nothing}, {5, true, 8, nothing}}},
      {"turned away after a failure", {{1, false, 0, nothing}, {2, true, 1, turnedAway(3)}, {2, false, 3, nothing},
                                       {3, true, 2, nothing}, {4, true, 4, nothing}, {5, true, 8, nothing}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrySchedule tries;
    for (const Step& step : c.steps) {
      ASSERT_TRUE(tries.begin()) << "try " << step.number;
      EXPECT_EQ(tries.number(), step.number);
      EXPECT_EQ(tries.afterFailure(), step.afterFailure) << "try " << step.number;
      EXPECT_EQ(tries.pause(), std::chrono::seconds(step.pause)) << "try " << step.number;
      step.then(tries);
    }
    EXPECT_FALSE(tries.begin());  // five counted tries in all
  }
}

TEST(HttpDate, ImfFixdateOnly) {
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
  EXPECT_EQ(parseHttpDate("Tue, 29 Feb 2028 23:59:59 GMT"), 1835481599);
  for (const char* refused : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 UTC",
                              "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:49:37 GMT", ""}) {
    EXPECT_EQ(parseHttpDate(refused), std::nullopt) << refused;
  }
}

// The record is brought up to date while the parts run, not only at the end: a run killed half
// way still leaves one that names only bytes the file holds.
TEST_F(DownloadTest, TheRecordFollowsProgressWhileThePartsRun) {
  server.content = makeContent(1 << 20);
  server.etag = "\"v1\"";
  server.chunk = 16384;
  server.readDelay = std::chrono::milliseconds(60);  // about a second: several reporter ticks
  DownloadOptions options = recorder.options();
  options.recordEvery = 128 << 10;
  std::vector<std::string> seen;
  std::mutex seenMutex;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      std::string text = readFile(pathFromUtf8(downloadRecordPath(dest)));
      if (!text.empty()) {
        std::lock_guard lock(seenMutex);
        if (seen.empty() || seen.back() != text) seen.push_back(text);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  Status st = downloadWithProgress("http://dl.test/p.msix", dest, server.transport(), window.opener(), options);
  done = true;
  watcher.join();
  ASSERT_TRUE(st.ok()) << st->message;
  EXPECT_FALSE(recordExists());  // a finished download removes it
  ASSERT_FALSE(seen.empty());
  for (const std::string& text : seen) {
    std::optional<DownloadRecord> r = parseDownloadRecord(text);
    ASSERT_TRUE(r) << text;  // every state read was whole: it is replaced, never written in place
  }
}

}  // namespace
}  // namespace tw
