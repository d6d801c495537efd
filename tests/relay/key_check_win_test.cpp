// The key check through the real WinHTTP transport against the relay stand-in (run through
// with_relay.py): its 10 s limit covers connecting, redirects, headers and body together, and
// the limit ends the request by closing it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/text.h"
#include "relay/http.h"
#include "relay/key_check.h"
#include "support/relay/standin_client.h"
#include "winhttp_checks.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::countOf;
using testing::requiredEnv;
using testing::standinConfig;
using testing::standinJournal;
using testing::standinReset;

const std::string kKey = "qm-secret-key-0123456789";

class KeyCheckWin : public ::testing::Test {
 protected:
  HttpTransport http = winHttpTransport();
  std::string base = requiredEnv("TW_RELAY_URL");
  std::string apiBase = base + "/v1";
  void SetUp() override { standinReset(); }
  void TearDown() override {
    standinReset();
    testing::expectHandlesGivenBackCleanly();
  }
};

TEST_F(KeyCheckWin, AnswersInTimeAreReadAsToday) {
  // A good key, a good key behind two quick redirects, and a refused key.
  {
    const KeyCheck c = validateApiKey(http, apiBase, kKey);
    EXPECT_TRUE(c.error.ok()) << c.error->message;
    EXPECT_FALSE(c.refused);
  }
  {
    standinReset();
    standinConfig(R"({"models": {"redirects": 2}})");
    const KeyCheck c = validateApiKey(http, apiBase, kKey);
    EXPECT_TRUE(c.error.ok()) << c.error->message;
    EXPECT_EQ(countOf(standinJournal(), "Bearer " + kKey), 3u) << "the key stays with its own host on every hop";
  }
  {
    standinConfig(R"({"models": {"redirects": 0}, "keys": {"qm-refused-401x": 401}})");
    const KeyCheck c = validateApiKey(http, apiBase, "qm-refused-401x");
    ASSERT_TRUE(c.error.failed());
    EXPECT_TRUE(c.refused);
    EXPECT_EQ(c.error->message, "服务器返回状态码 401，密钥无效或已失效");
  }
}

// Each row would run past 10 s without the limit; each part alone (one header line, one byte,
// one hop) comes quickly, so only a limit over the whole exchange ends it in time. The rows end
// by themselves a little after the limit: Wine's WinHTTP lets a closed request's step run on
// until the server stops, and only then gives the context back.
TEST_F(KeyCheckWin, TheLimitEndsTheWholeExchangeAtTenSeconds) {
  const std::string timedOut =
      "网络请求失败：GET " + apiBase + "/models: 连接服务器超时，网络可能很慢或不稳定，请换一个网络或稍后重试。The operation timed out";
  const std::string slowBody(200, 'x');  // 200 bytes, one every 0.25 s: 50 s in all
  struct Row {
    const char* name;
    std::string config;
    std::string message;  // the whole text, or its start when `prefixOnly`
    bool prefixOnly;
  };
  const Row rows[] = {
      {"headers that never come", R"({"models": {"delay": 40}})", timedOut, false},
      {"headers that trickle", R"({"models": {"trickle": 0.5, "trickle_headers": 24}})", timedOut, false},
      {"a body that trickles", R"({"models": {"status": 500, "body": ")" + slowBody + R"(", "trickle": 0.25}})",
       "服务器返回异常状态码 500：x", true},
      {"a chain of redirects, 3 s a hop", R"({"models": {"redirects": 5, "redirect_delay": 3}})", timedOut, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    standinReset();
    standinConfig(row.config);
    const int closedBefore = winHttpRequestsClosedAtLimit();
    const auto start = std::chrono::steady_clock::now();
    const KeyCheck c = validateApiKey(http, apiBase, kKey);
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("%s: %.2f s, %s\n", row.name, std::chrono::duration<double>(took).count(),
                c.error.failed() ? c.error->message.c_str() : "valid");
    // Not verified (the box that lets the user go on), never refused, never valid.
    if (!c.error.failed()) {
      ADD_FAILURE() << "the check passed";
      continue;
    }
    EXPECT_FALSE(c.refused);
    if (row.prefixOnly) {
      EXPECT_TRUE(startsWith(c.error->message, row.message)) << c.error->message;
      EXPECT_LT(c.error->message.size(), row.message.size() + slowBody.size()) << "the whole slow body arrived";
    } else {
      EXPECT_EQ(c.error->message, row.message);
    }
    EXPECT_GE(took, 9s);
    EXPECT_LE(took, 11s);
    EXPECT_EQ(winHttpRequestsClosedAtLimit(), closedBefore + 1) << "not ended by closing the request at the limit";
    EXPECT_FALSE(contains(c.error->message, kKey));
    testing::expectHandlesGivenBackCleanly();
  }
  // The chain's fourth hop was asked at 9 s; its answer, and every later hop, lay past the limit.
  const std::string journal = standinJournal();
  EXPECT_EQ(countOf(journal, "/v1/models?hop=3"), 1u) << journal;
  EXPECT_EQ(countOf(journal, "/v1/models?hop=4"), 0u) << journal;
}

}  // namespace
}  // namespace tw
