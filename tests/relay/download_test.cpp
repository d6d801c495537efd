#include "relay/download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/fs_path.h"
#include "base/text.h"
#include "fake_server.h"

namespace tw {
namespace {

using test::FakeServer;
using test::FakeWindow;

std::string makeContent(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DownloadTest : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::string dest;
  FakeServer server;
  FakeWindow window;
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
  Status run() { return downloadWithProgress("http://dl.test/p.msix", dest, server.transport(), window.opener()); }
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
    Status st = downloadWithProgress("http://dl.test/p.msix", dest, s.transport(), w.opener());
    ASSERT_FALSE(st) << c.name << ": " << st->message;
    EXPECT_EQ(s.rangesRequested().size(), c.ranged ? 4u : 0u) << c.name;
    EXPECT_EQ(s.count("GET"), c.ranged ? 4 : 1) << c.name;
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
  ASSERT_FALSE(run());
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
  ASSERT_FALSE(run());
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

TEST_F(DownloadTest, LowestNumberedFailedPartIsReported) {
  server.content = makeContent(4000);
  server.partStatus = {{0, 500}, {3000, 503}};
  Status st = run();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->message, "服务器不支持分段下载（状态码 500）");
  EXPECT_EQ(server.count("GET"), 4);  // a failed part does not stop the others
}

TEST_F(DownloadTest, OnlyPartTwoFailsLeavingZerosInItsRegion) {
  server.content = makeContent(4000);
  server.partStatus = {{2000, 500}};
  Status st = run();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->message, "服务器不支持分段下载（状态码 500）");
  const std::string got = readFile(pathFromUtf8(dest));
  ASSERT_EQ(got.size(), 4000u);
  EXPECT_EQ(got.substr(0, 2000), server.content.substr(0, 2000));
  EXPECT_EQ(got.substr(2000, 1000), std::string(1000, '\0'));
  EXPECT_EQ(got.substr(3000), server.content.substr(3000));
}

TEST_F(DownloadTest, ServerIgnoringRangesFailsWithItsStatusAndClosesTheWindow) {
  server.content = makeContent(4000);
  server.ignoreRange = true;
  Status st = run();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->message, "服务器不支持分段下载（状态码 200）");
  EXPECT_EQ(std::filesystem::file_size(pathFromUtf8(dest)), 4000u);
  auto ev = window.snapshot();
  EXPECT_EQ(ev[ev.size() - 2], "value 100");
  EXPECT_EQ(ev.back(), "close");
}

// A 206 that does not carry exactly the requested bytes must not pass for a finished download.
TEST_F(DownloadTest, PartsThatDoNotMatchTheirRangeFail) {
  struct Case {
    const char* name;
    std::optional<int64_t> FakeServer::*fault;
    const char* message;
  } cases[] = {
      {"short", &FakeServer::shortPart, "分段数据不完整（应为 1000 字节，实收 500 字节）"},
      {"misplaced", &FakeServer::misplacedPart, "服务器返回的分段范围不符（请求 bytes 1000-1999，收到 bytes 999-1998/4000）"},
      {"overlong", &FakeServer::overlongPart, "服务器返回的分段范围不符（请求 bytes 1000-1999，收到 bytes 1000-2009/4000）"},
      {"other file size", &FakeServer::otherTotalPart,
       "服务器返回的分段范围不符（请求 bytes 1000-1999，收到 bytes 1000-1999/4001）"},
      {"unknown file size", &FakeServer::starTotalPart,
       "服务器返回的分段范围不符（请求 bytes 1000-1999，收到 bytes 1000-1999/*）"},
  };
  for (const Case& c : cases) {
    FakeServer s;
    s.content = makeContent(4000);
    s.*(c.fault) = 1000;
    FakeWindow w;
    Status st = downloadWithProgress("http://dl.test/p.msix", dest, s.transport(), w.opener());
    ASSERT_TRUE(st) << c.name;
    EXPECT_EQ(st->message, c.message) << c.name;
    // Part 2's region is never written by part 1, whatever part 1 received.
    EXPECT_EQ(readFile(pathFromUtf8(dest)).substr(2000), s.content.substr(2000)) << c.name;
  }
}

// Every part names the probed version of the file, so a server whose file changed since the
// probe answers 200 instead of mixing two versions into one package.
TEST_F(DownloadTest, PartsCarryTheProbesValidatorInIfRange) {
  struct Case {
    const char* name;
    std::optional<std::string> etag, lastModified;
    std::optional<std::string> ifRange;
  } cases[] = {
      {"strong ETag", "\"abc\"", "Tue, 15 Dec 2026 08:00:00 GMT", "\"abc\""},
      {"weak ETag", "W/\"abc\"", "Tue, 15 Dec 2026 08:00:00 GMT", "Tue, 15 Dec 2026 08:00:00 GMT"},
      {"Last-Modified only", std::nullopt, "Tue, 15 Dec 2026 08:00:00 GMT", "Tue, 15 Dec 2026 08:00:00 GMT"},
      {"ETag not fit for a header", "\"\u00e9\"", std::nullopt, std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeServer s;
    s.content = makeContent(4000);
    s.etag = c.etag;
    s.lastModified = c.lastModified;
    FakeWindow w;
    ASSERT_FALSE(downloadWithProgress("http://dl.test/p.msix", dest, s.transport(), w.opener())) << c.name;
    int parts = 0;
    for (const HttpRequest& r : s.requests) {
      if (r.method != "GET") continue;
      ++parts;
      std::optional<std::string> sent;
      for (const auto& [k, v] : r.headers)
        if (k == "If-Range") sent = v;
      EXPECT_EQ(sent, c.ifRange) << c.name;
    }
    EXPECT_EQ(parts, 4) << c.name;
  }
}

// A server that ignores If-Range and serves a same-sized new file: its parts name their version.
TEST_F(DownloadTest, PartsOfAnotherVersionFailEvenWithTheSameSize) {
  const std::string date = "Tue, 15 Dec 2026 08:00:00 GMT", later = "Wed, 16 Dec 2026 01:00:00 GMT";
  struct Case {
    const char* name;
    std::optional<std::string> etag, lastModified, partEtag, partLastModified;
    const char* message;  // nullptr: success
  } cases[] = {
      {"ETag changed", "\"v1\"", date, "\"v2\"", date, "服务器上的安装包在下载期间已更换（ETag 由 \"v1\" 变为 \"v2\"）"},
      {"date changed", std::nullopt, date, std::nullopt, later,
       "服务器上的安装包在下载期间已更换（Last-Modified 由 Tue, 15 Dec 2026 08:00:00 GMT 变为 Wed, 16 Dec 2026 01:00:00 GMT）"},
      {"same ETag, date differs", "\"v1\"", date, "\"v1\"", later, nullptr},  // the ETag decides
      {"parts name no version", "\"v1\"", date, std::nullopt, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    FakeServer s;
    s.content = makeContent(4000);
    s.etag = c.etag;
    s.lastModified = c.lastModified;
    s.partEtag = c.partEtag;
    s.partLastModified = c.partLastModified;
    FakeWindow w;
    Status st = downloadWithProgress("http://dl.test/p.msix", dest, s.transport(), w.opener());
    if (!c.message) {
      EXPECT_FALSE(st) << c.name << ": " << st->message;
      continue;
    }
    ASSERT_TRUE(st) << c.name;
    EXPECT_EQ(st->message, c.message) << c.name;
  }
}

// Exactly the announced length must arrive: the answer's own, else (chunked) the probe's.
TEST_F(DownloadTest, SingleStreamMustDeliverTheAnnouncedLength) {
  const std::string probed = makeContent(5000);
  struct Case {
    const char* name;
    std::string body;
    int64_t announced;    // the GET's own length, -1 for none
    const char* message;  // nullptr: success
  } cases[] = {
      {"chunked, one byte short of the probe", probed.substr(0, 4999), -1,
       "下载中断：连接在收到 4999 字节后结束（应为 5000 字节）"},
      {"chunked, longer than the probe", probed + "0123456789", -1, "下载中断：收到的数据超过应有的 5000 字节"},
      {"fixed length, body ends early", probed.substr(0, 3000), 5000,
       "下载中断：连接在收到 3000 字节后结束（应为 5000 字节）"},
      {"fixed length of its own, complete", probed.substr(0, 3000), 3000, nullptr},
      {"chunked, exactly the probe's length", probed, -1, nullptr},
  };
  for (const Case& c : cases) {
    FakeServer s;
    s.content = probed;
    s.acceptRanges = std::nullopt;
    s.getBody = c.body;
    s.getLength = c.announced;
    FakeWindow w;
    Status st = downloadWithProgress("http://dl.test/p.msix", dest, s.transport(), w.opener());
    if (!c.message) {
      EXPECT_FALSE(st) << c.name << ": " << st->message;
      EXPECT_EQ(readFile(pathFromUtf8(dest)), c.body) << c.name;
      continue;
    }
    ASSERT_TRUE(st) << c.name;
    EXPECT_EQ(st->message, c.message) << c.name;
    EXPECT_EQ(w.snapshot().back(), "close") << c.name;
  }
}

TEST_F(DownloadTest, MalformedUrlGivesTheHttpLayersErrorUnchanged) {
  std::atomic<int64_t> counter{0};
  {
    std::ofstream(pathFromUtf8(dest)) << "x";
  }
  Status st = downloadRange("http://dl.test:99999/p.msix", dest, PartRange{0, 0}, 1, "", counter, server.transport());
  ASSERT_TRUE(st);
  EXPECT_TRUE(startsWith(st->message, "GET http://dl.test:99999/p.msix: ")) << st->message;
  EXPECT_EQ(server.count("GET"), 0);
}

TEST_F(DownloadTest, TotalsBelowFourBytesRequestNoEmptyRanges) {
  for (size_t n : {1, 2, 3}) {
    FakeServer s;
    s.content = makeContent(n);
    FakeWindow w;
    ASSERT_FALSE(downloadWithProgress("http://dl.test/p.msix", dest, s.transport(), w.opener()));
    EXPECT_EQ(s.rangesRequested(), std::vector<std::string>{"bytes=0-" + std::to_string(n - 1)});
    EXPECT_EQ(readFile(pathFromUtf8(dest)), s.content);
  }
}

TEST_F(DownloadTest, UncreatableDestinationFailsBeforeAnyRangeOrWindow) {
  server.content = makeContent(4000);
  dest = pathToUtf8(dir / "missing" / "p.msix");
  Status st = run();
  ASSERT_TRUE(st);
  EXPECT_TRUE(startsWith(st->message, "创建文件失败：open ")) << st->message;
  EXPECT_EQ(server.count("GET"), 0);
  EXPECT_TRUE(window.snapshot().empty());
}

TEST_F(DownloadTest, SingleStreamWithoutLengthKeepsTheWaitingText) {
  server.content = makeContent(300000);
  server.acceptRanges = std::nullopt;
  server.sendLength = false;
  ASSERT_FALSE(run());
  EXPECT_EQ(readFile(pathFromUtf8(dest)), server.content);
  EXPECT_EQ(window.snapshot(), (std::vector<std::string>{"open 正在下载 ChatGPT 100", "text 正在下载，请稍候...",
                                                          "value 100", "close", "body.close"}));
}

TEST_F(DownloadTest, SingleStreamWithLengthShowsPercentages) {
  server.content = makeContent(3 << 20);
  server.acceptRanges = std::nullopt;
  server.chunk = 1 << 20;
  ASSERT_FALSE(run());
  auto ev = window.snapshot();
  ASSERT_GE(ev.size(), 7u);
  EXPECT_EQ(ev[0], "open 正在下载 ChatGPT 100");
  EXPECT_EQ(ev[1], "text 正在下载，请稍候...");
  EXPECT_NE(std::find(ev.begin(), ev.end(), "text 已下载 33%（1 MB / 3 MB）"), ev.end());
  EXPECT_EQ(std::vector<std::string>(ev.end() - 5, ev.end()),
            (std::vector<std::string>{"value 100", "text 已下载 100%（3 MB / 3 MB）", "value 100", "close", "body.close"}));
}

TEST_F(DownloadTest, SingleStreamStatusErrorTouchesNothing) {
  server.acceptRanges = std::nullopt;
  server.getStatus = 404;
  {
    std::ofstream(pathFromUtf8(dest), std::ios::binary) << "earlier";
  }
  Status st = run();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->message, "服务器返回 404");
  EXPECT_EQ(readFile(pathFromUtf8(dest)), "earlier");
  EXPECT_EQ(window.snapshot(), std::vector<std::string>{"body.close"});  // no window, body closed
}

TEST_F(DownloadTest, SingleStreamReadErrorClosesWindowBeforeBody) {
  server.content = makeContent(200000);
  server.acceptRanges = std::nullopt;
  server.failReadAfter = 100000;
  Status st = run();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->message, "下载中断：connection reset by peer");
  ASSERT_TRUE(st->cause);
  EXPECT_EQ(st->cause->message, "connection reset by peer");
  auto ev = window.snapshot();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2], "close");
  EXPECT_EQ(ev.back(), "body.close");
  EXPECT_EQ(readFile(pathFromUtf8(dest)), server.content.substr(0, 100000));
}

TEST_F(DownloadTest, SingleStreamUncreatableDestinationClosesTheOpenWindow) {
  server.content = makeContent(1000);
  server.acceptRanges = std::nullopt;
  dest = pathToUtf8(dir / "missing" / "p.msix");
  Status st = run();
  ASSERT_TRUE(st);
  EXPECT_TRUE(startsWith(st->message, "创建文件失败：")) << st->message;
  auto ev = window.snapshot();
  EXPECT_EQ(ev, (std::vector<std::string>{"open 正在下载 ChatGPT 100", "text 正在下载，请稍候...", "close",
                                           "body.close"}));
}

TEST_F(DownloadTest, NoWindowChangesNothing) {
  server.content = makeContent(100000);
  window.opens = false;
  ASSERT_FALSE(run());
  EXPECT_EQ(readFile(pathFromUtf8(dest)), server.content);
  for (auto& e : window.snapshot()) EXPECT_TRUE(e == "open 正在下载 ChatGPT 100" || e == "body.close") << e;
}

TEST_F(DownloadTest, EveryDownloadRequestHasTheIdleLimitAndNoOverallLimit) {
  server.content = makeContent(5000);
  ASSERT_FALSE(run());
  for (auto& r : server.requests) {
    EXPECT_EQ(r.idleLimit, downloadIdleLimit);
    EXPECT_FALSE(r.timeLimit);
  }
}

}  // namespace
}  // namespace tw
