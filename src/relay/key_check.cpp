#include "relay/key_check.h"

#include <array>
#include <chrono>
#include <span>

#include "base/text.h"

namespace tw {

KeyCheck validateApiKey(const HttpTransport& http, const std::string& apiBase, const std::string& key) {
  HttpRequest request;
  request.method = "GET";
  request.url = apiBase + "/models";
  request.headers = {{"Authorization", "Bearer " + key}};
  request.timeLimit = std::chrono::seconds(10);

  Result<HttpResponse> answer = http(request);
  if (!answer) return {wrapError("网络请求失败：", answer.error()), false};
  HttpResponse& response = *answer;

  const int status = response.status;
  if (status == 401 || status == 403) {
    response.body.close();
    return {makeError("服务器返回状态码 " + std::to_string(status) + "，密钥无效或已失效"), true};
  }
  if (status == 200) {
    response.body.close();
    return {ok, false};
  }

  // Only the start of an error page is worth showing; a read error keeps what had arrived.
  constexpr size_t limit = 512;
  std::array<char, limit> buffer{};
  size_t have = 0;
  while (have < limit) {
    const BodyRead r = response.body.read(std::span<char>(buffer.data() + have, limit - have));
    have += r.count;
    if (r.end || r.error.failed() || r.count == 0) break;
  }
  response.body.close();
  const std::string excerpt = trimSpace(std::string_view(buffer.data(), have));
  return {makeError("服务器返回异常状态码 " + std::to_string(status) + "：" + excerpt), false};
}

}  // namespace tw
