// The WinHTTP transport against the relay stand-in on loopback (run through with_relay.py).
#include <gtest/gtest.h>

#include <chrono>

#include "base/text.h"
#include "relay/http.h"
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

HttpRequest modelsRequest(const std::string& base, std::string key = kKey) {
  HttpRequest r;
  r.url = base + "/v1/models";
  r.headers = {{"Authorization", "Bearer " + key}};
  return r;
}

std::string readAll(HttpResponse& response, Status* error = nullptr) {
  std::string out;
  std::string buffer(4096, '\0');
  for (;;) {
    BodyRead r = response.body.read(buffer);
    out.append(buffer.data(), r.count);
    if (r.error.failed()) {
      if (error) *error = r.error;
      break;
    }
    if (r.end) break;
  }
  response.body.close();
  return out;
}

void setProxyEnv(const char* name, const std::string& value) {
  SetEnvironmentVariableW(toWide(name).c_str(), value.empty() ? nullptr : toWide(value).c_str());
}

// The transport picks its WinHTTP mode by the request: an overall time limit makes it
// asynchronous (the key check), none keeps it synchronous (the download).
enum class Mode { synchronous, asynchronous };

class HttpWinBase : public ::testing::Test {
 protected:
  std::string base = requiredEnv("TW_RELAY_URL");
  void clearProxyEnv() {
    for (const char* n : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"})
      setProxyEnv(n, "");
  }
  void SetUp() override {
    standinReset();
    clearProxyEnv();
  }
  void TearDown() override {
    clearProxyEnv();
    standinReset();
    testing::expectHandlesGivenBackCleanly();
  }
};

// Behaviour both modes share, run in each.
class HttpWin : public HttpWinBase, public ::testing::WithParamInterface<Mode> {
 protected:
  HttpTransport real = winHttpTransport();
  HttpTransport http = [this](const HttpRequest& r) {
    HttpRequest sent = r;
    if (GetParam() == Mode::asynchronous && !sent.timeLimit) sent.timeLimit = 60s;  // never reached
    return real(sent);
  };
};

INSTANTIATE_TEST_SUITE_P(Modes, HttpWin, ::testing::Values(Mode::synchronous, Mode::asynchronous),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return std::string(info.param == Mode::synchronous ? "Synchronous" : "Asynchronous");
                         });

// The limits, each of which picks its mode itself.
class HttpWinLimits : public HttpWinBase {
 protected:
  HttpTransport http = winHttpTransport();
};

TEST_P(HttpWin, StatusHeadersLengthAndBody) {
  Result<HttpResponse> r = http(modelsRequest(base));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("content-type"), "application/json");
  const std::string body = readAll(*r);
  EXPECT_EQ(body, "{\"object\":\"list\",\"data\":[]}");
  EXPECT_EQ(r->contentLength, static_cast<int64_t>(body.size()));
  EXPECT_EQ(countOf(standinJournal(), "\"Authorization\": \"Bearer " + kKey + "\""), 1u);
}

TEST_P(HttpWin, RefusedKeysAndALongErrorPage) {
  std::string page;
  for (int i = 0; i < 400; ++i) page += "服务器内部错误 ";
  standinConfig("{\"keys\": {\"qm-refused-401x\": 401, \"qm-refused-403x\": 403}, \"models\": {\"status\": 500, "
                "\"body\": \"" + page + "\"}}");
  for (auto [key, status] : {std::pair{"qm-refused-401x", 401}, {"qm-refused-403x", 403}}) {
    Result<HttpResponse> r = http(modelsRequest(base, key));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, status);
    r->body.close();
  }
  Result<HttpResponse> r = http(modelsRequest(base));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(readAll(*r), page);
}

TEST_P(HttpWin, ClosedPortGivesThePlatformTextAfterMethodAndUrl) {
  Result<HttpResponse> r = http(modelsRequest("http://127.0.0.1:1"));
  ASSERT_FALSE(r);
  const std::string prefix = "GET http://127.0.0.1:1/v1/models: ";
  ASSERT_TRUE(startsWith(r.error().message, prefix)) << r.error().message;
  EXPECT_GT(r.error().message.size(), prefix.size() + 5) << r.error().message;
  EXPECT_FALSE(contains(r.error().message, "Windows error")) << "no system text: " << r.error().message;
  EXPECT_FALSE(contains(r.error().message, kKey));
  std::printf("closed port: %s\n", r.error().message.c_str());
}

TEST_F(HttpWinLimits, OverallTimeLimitEndsASlowAnswer) {
  standinConfig("{\"models\": {\"delay\": 8}}");
  HttpRequest req = modelsRequest(base);
  req.timeLimit = 1500ms;
  const int closedBefore = winHttpRequestsClosedAtLimit();
  const auto start = std::chrono::steady_clock::now();
  Result<HttpResponse> r = http(req);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(winHttpRequestsClosedAtLimit(), closedBefore + 1) << "the limit did not end it by closing the request";
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 5s) << "the limit was not enforced";
  // The user reads what to do first, then Windows' own text.
  EXPECT_EQ(r.error().message, "GET " + base + "/v1/models: 连接服务器超时，网络可能很慢或不稳定，请换一个网络或稍后重试。The operation timed out");
  std::printf("time limit: %s\n", r.error().message.c_str());
}

TEST_F(HttpWinLimits, OverallTimeLimitCoversTheBody) {
  standinConfig("{\"download\": {\"stall_after\": 100000, \"stall_seconds\": 8}}");
  HttpRequest req;
  req.url = base + "/tools/install/codex/Windows/ChatGPT-x64.msix";
  req.timeLimit = 1500ms;
  const int closedBefore = winHttpRequestsClosedAtLimit();
  const auto start = std::chrono::steady_clock::now();
  Result<HttpResponse> r = http(req);
  ASSERT_TRUE(r) << r.error().message;
  Status error;
  const std::string body = readAll(*r, &error);
  EXPECT_TRUE(error.failed());
  EXPECT_EQ(winHttpRequestsClosedAtLimit(), closedBefore + 1) << "the limit did not end it by closing the request";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_LE(body.size(), 100000u);
}

TEST_F(HttpWinLimits, IdleLimitEndsASilentBody) {
  standinConfig("{\"download\": {\"stall_after\": 100000, \"stall_seconds\": 8}}");
  HttpRequest req;
  req.url = base + "/tools/install/codex/Windows/ChatGPT-x64.msix";
  req.idleLimit = 1500ms;
  Result<HttpResponse> r = http(req);
  ASSERT_TRUE(r) << r.error().message;
  const auto start = std::chrono::steady_clock::now();
  Status error;
  const std::string body = readAll(*r, &error);
  ASSERT_TRUE(error.failed()) << "the stall was not noticed";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Wine's WinHttpReadData waits to fill the caller's buffer, so the last partial buffer is lost.
  EXPECT_LE(body.size(), 100000u);
  EXPECT_GE(body.size(), 65536u);
  EXPECT_TRUE(contains(error->message, "timed out")) << error->message;
  std::printf("idle limit: %s\n", error->message.c_str());
}

TEST_P(HttpWin, HeadGivesLengthAndHeadersWithoutBody) {
  HttpRequest req;
  req.method = "HEAD";
  req.url = base + "/tools/install/codex/Windows/ChatGPT-x64.msix";
  Result<HttpResponse> r = http(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->contentLength, 1048576);
  EXPECT_EQ(r->header("Accept-Ranges"), "bytes");
  EXPECT_EQ(readAll(*r), "");
}

TEST_P(HttpWin, ChunkedAnswerHasUnknownLength) {
  standinConfig("{\"download\": {\"content_length\": false, \"size\": 300000}}");
  HttpRequest req;
  req.url = base + "/tools/install/codex/Windows/ChatGPT-x64.msix";
  Result<HttpResponse> r = http(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->contentLength, -1);
  EXPECT_EQ(readAll(*r).size(), 300000u);
}

// U+010A would become a line feed if only its low byte reached the wire; U+3000 a space or worse.
TEST_P(HttpWin, LineBreakOrNonAsciiInAHeaderValueSendsNothing) {
  for (std::string key : {std::string("qm-abc\ndef-0123"), std::string("qm-abc\r\nX-Evil: 1"), std::string("qm-a\0b", 6),
                          std::string("qm-abc\u010aX-Evil: 1"), std::string("qm-abc\u3000def"),
                          std::string("qm-abc\x7f-0123"), std::string("qm-abc\xff-0123")}) {
    Result<HttpResponse> r = http(modelsRequest(base, key));
    ASSERT_FALSE(r);
    EXPECT_TRUE(startsWith(r.error().message, "GET " + base + "/v1/models: ")) << r.error().message;
    EXPECT_FALSE(contains(r.error().message, "qm-a")) << r.error().message;
  }
  EXPECT_EQ(standinJournal(), "[]");
}

TEST_P(HttpWin, ProxyFromTheEnvironmentWithCredentials) {
  const std::string port = requiredEnv("TW_RELAY_PORT");
  standinConfig("{\"proxy_auth\": \"u s:p@ss\"}");
  const std::string target = "http://relay.tarnwell.test:" + port;  // only the proxy knows this name
  setProxyEnv("http_proxy", "http://u%20s:p%40ss@127.0.0.1:" + port);
  Result<HttpResponse> r = http(modelsRequest(target));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  r->body.close();
  std::string journal = standinJournal();
  EXPECT_GE(countOf(journal, "\"via_proxy\": true"), 1u) << journal;
  EXPECT_EQ(countOf(journal, "\"Proxy-Authorization\": \"Basic dSBzOnBAc3M=\""), 1u) << journal;

  setProxyEnv("http_proxy", "http://127.0.0.1:" + port);  // no credentials: the proxy's 407 comes back
  r = http(modelsRequest(target));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 407);
  r->body.close();
}

TEST_P(HttpWin, HttpsThroughTheProxyTunnel) {
  const std::string port = requiredEnv("TW_RELAY_PORT");
  setProxyEnv("HTTPS_PROXY", "127.0.0.1:" + port);
  Result<HttpResponse> r = http(modelsRequest("https://relay.tarnwell.test:" + requiredEnv("TW_RELAY_HTTPS_PORT")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  r->body.close();
  std::string journal = standinJournal();
  EXPECT_EQ(countOf(journal, "\"method\": \"CONNECT\""), 1u) << journal;
  EXPECT_EQ(countOf(journal, "\"tls\": true"), 1u) << journal;
}

TEST_P(HttpWin, NoProxyIsRespected) {
  // A name of this machine that resolves to loopback, yet is not loopback by its spelling.
  char name[256] = {};
  DWORD size = sizeof name;
  GetComputerNameExA(ComputerNameDnsHostname, name, &size);
  std::string host = asciiLower(name);
  addrinfo* found = nullptr;
  const bool loopback = !host.empty() && getaddrinfo(host.c_str(), nullptr, nullptr, &found) == 0 && found &&
                        found->ai_family == AF_INET &&
                        (ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr) >> 24) == 127;
  if (found) freeaddrinfo(found);
  if (!loopback) GTEST_SKIP() << "this machine's name '" << host << "' does not resolve to loopback";
  const std::string port = requiredEnv("TW_RELAY_PORT");
  setProxyEnv("HTTP_PROXY", "http://127.0.0.1:" + port);
  for (std::string noProxy : {host, "other.test, " + host + ":" + port, std::string("*")}) {
    standinReset();
    setProxyEnv("NO_PROXY", noProxy);
    Result<HttpResponse> r = http(modelsRequest("http://" + host + ":" + port));
    ASSERT_TRUE(r) << r.error().message;
    r->body.close();
    std::string journal = standinJournal();
    EXPECT_EQ(countOf(journal, "\"via_proxy\": false"), 1u) << noProxy << ": " << journal;
  }
  standinReset();
  setProxyEnv("NO_PROXY", "other.test");
  Result<HttpResponse> r = http(modelsRequest("http://" + host + ":" + port));
  ASSERT_TRUE(r) << r.error().message;
  r->body.close();
  EXPECT_EQ(countOf(standinJournal(), "\"via_proxy\": true"), 1u);
}

TEST_P(HttpWin, HttpsWithTheTestAuthority) {
  Result<HttpResponse> r = http(modelsRequest(requiredEnv("TW_RELAY_HTTPS_URL")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(readAll(*r), "{\"object\":\"list\",\"data\":[]}");
  EXPECT_EQ(countOf(standinJournal(), "\"tls\": true"), 1u);
}

TEST_P(HttpWin, RedirectsAreFollowedAndTheKeyStaysWithItsHost) {
  const std::string port = requiredEnv("TW_RELAY_PORT");
  HttpRequest same = modelsRequest(base);
  same.url = base + "/redirect/302?to=/v1/models";
  Result<HttpResponse> r = http(same);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  r->body.close();
  std::string journal = standinJournal();
  EXPECT_EQ(countOf(journal, "Bearer " + kKey), 2u) << journal;

  standinReset();
  HttpRequest other = modelsRequest(base);
  other.url = base + "/redirect/307?to=http://localhost:" + port + "/v1/models";
  r = http(other);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  r->body.close();
  journal = standinJournal();
  EXPECT_EQ(countOf(journal, "Bearer " + kKey), 1u) << "the key followed the redirect to another host: " << journal;
}

}  // namespace
}  // namespace tw
