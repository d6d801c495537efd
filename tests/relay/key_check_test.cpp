// The online key check against a scripted transport: what is asked of the relay, and how each
// kind of answer is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "relay/key_check.h"

namespace tw {
namespace {

// A transport that answers from a script and remembers what it was asked.
struct ScriptedHttp {
  int status = 200;
  std::string body;
  std::optional<Error> failure;
  std::vector<HttpRequest> seen;
  size_t bodyRead = 0;
  bool closed = false;

  HttpTransport transport() {
    return [this](const HttpRequest& r) -> Result<HttpResponse> {
      seen.push_back(r);
      if (failure) return fail(*failure);
      HttpResponse resp;
      resp.status = status;
      resp.body.read = [this](std::span<char> buf) {
        const size_t n = std::min({buf.size(), body.size() - bodyRead, size_t(100)});  // small chunks
        std::copy_n(body.data() + bodyRead, n, buf.data());
        bodyRead += n;
        return BodyRead{n, bodyRead == body.size(), ok};
      };
      resp.body.close = [this] { closed = true; };
      return resp;
    };
  }
};

TEST(KeyCheckTest, RelayAnswerDecidesValidRefusedOrNotVerified) {
  {
    ScriptedHttp h;
    const KeyCheck c = validateApiKey(h.transport(), "https://api.example/v1", "qm-abc");
    EXPECT_TRUE(c.error.ok());
    ASSERT_EQ(h.seen.size(), 1u);
    EXPECT_EQ(h.seen[0].method, "GET");
    EXPECT_EQ(h.seen[0].url, "https://api.example/v1/models");
    EXPECT_EQ(h.seen[0].headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer qm-abc"}}));
    EXPECT_EQ(h.seen[0].timeLimit, std::chrono::milliseconds(10000));
    EXPECT_TRUE(h.closed);
  }
  for (int status : {401, 403}) {
    ScriptedHttp h;
    h.status = status;
    h.body = "denied";
    const KeyCheck c = validateApiKey(h.transport(), "b", "k");
    ASSERT_TRUE(c.error.failed());
    EXPECT_TRUE(c.refused);
    EXPECT_EQ(c.error->message, "服务器返回状态码 " + std::to_string(status) + "，密钥无效或已失效");
    EXPECT_EQ(h.bodyRead, 0u);
    EXPECT_TRUE(h.closed);
  }
  {
    // 500 with a long page: cut at byte 512 even inside a character, then trimmed.
    ScriptedHttp h;
    h.status = 500;
    h.body = "  \n" + std::string(508, 'x') + "错误页面";  // 3 + 508 = 511: "错" is cut after its first byte
    const KeyCheck c = validateApiKey(h.transport(), "b", "k");
    ASSERT_TRUE(c.error.failed());
    EXPECT_FALSE(c.refused);
    EXPECT_EQ(c.error->message, "服务器返回异常状态码 500：" + std::string(508, 'x') + "\xE9");
    EXPECT_LE(h.bodyRead, 600u);
    EXPECT_TRUE(h.closed);
  }
  {
    ScriptedHttp h;
    h.failure = makeError("GET \"https://api.example/v1/models\": timeout");
    const KeyCheck c = validateApiKey(h.transport(), "https://api.example/v1", "qm-secret");
    ASSERT_TRUE(c.error.failed());
    EXPECT_FALSE(c.refused);
    EXPECT_EQ(c.error->message, "网络请求失败：GET \"https://api.example/v1/models\": timeout");
    ASSERT_TRUE(c.error->cause);
  }
}

}  // namespace
}  // namespace tw
