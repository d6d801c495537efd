#include "relay/http.h"

#include "base/text.h"
#include "relay/url.h"

namespace tw {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string want = asciiLower(name);
  for (const auto& [key, value] : headers)
    if (asciiLower(key) == want) return value;
  return std::nullopt;
}

namespace {

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool isHeaderValueText(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

Status checkRequestHeaders(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    bool nameOk = !name.empty();
    for (unsigned char c : name) nameOk = nameOk && isTokenChar(c);
    if (!nameOk) return requestError(request, "请求头名称无效，请求未发送");
    if (!isHeaderValueText(value))
      return requestError(request, "请求头 " + name + " 的值含有控制字符或非 ASCII 字符，请求未发送");
  }
  return ok;
}

std::string urlForDisplay(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return sanitizeUtf8(url);
  const size_t authorityStart = scheme + 3;
  const size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  const std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return sanitizeUtf8(url);
  const std::string_view info = authority.substr(0, at);
  const size_t colon = info.find(':');
  if (colon == std::string_view::npos) return sanitizeUtf8(url);
  std::string out(url.substr(0, authorityStart));
  out += info.substr(0, colon);
  out += ":xxxxx";
  out += url.substr(authorityStart + at);
  return sanitizeUtf8(out);
}

Error requestError(const HttpRequest& request, std::string_view text) {
  return makeError(request.method + " " + urlForDisplay(request.url) + ": " + std::string(text));
}

}  // namespace tw
