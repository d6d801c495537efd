#include "relay/url.h"

#include <cstdlib>

#include "base/text.h"

namespace tw {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

Result<Url> parseUrl(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return fail("网址含有空白或控制字符：" + sanitizeUtf8(text));
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos) return fail("网址缺少协议：" + std::string(text));
  Url url;
  url.scheme = asciiLower(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return fail("不支持的网址协议：" + url.scheme);
  std::string_view rest = text.substr(colon + 3);
  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  const size_t pathStart = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, pathStart);
  if (pathStart != std::string_view::npos) {
    url.target = std::string(rest.substr(pathStart));
    if (url.target[0] == '?') url.target = "/" + url.target;
  }
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    url.hasUserInfo = true;
    const size_t sep = info.find(':');
    url.user = percentDecode(info.substr(0, sep));
    if (sep != std::string_view::npos) url.password = percentDecode(info.substr(sep + 1));
  }
  std::string_view portText;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("网址的主机名无效：" + std::string(text));
    url.host = asciiLower(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("网址的主机名无效：" + std::string(text));
      portText = after.substr(1);
    }
  } else {
    const size_t sep = authority.rfind(':');
    url.host = asciiLower(authority.substr(0, sep));
    if (sep != std::string_view::npos) portText = authority.substr(sep + 1);
  }
  if (url.host.empty()) return fail("网址缺少主机名：" + std::string(text));
  url.port = url.scheme == "https" ? 443 : 80;
  if (!portText.empty()) {
    if (!isDigits(portText) || portText.size() > 5 || std::atoi(std::string(portText).c_str()) > 65535 ||
        std::atoi(std::string(portText).c_str()) == 0)
      return fail("网址的端口无效：" + std::string(text));
    url.port = std::atoi(std::string(portText).c_str());
  }
  return url;
}

std::string hostPort(const Url& url) {
  const bool v6 = url.host.find(':') != std::string::npos;
  return (v6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
}

bool isIpLiteral(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;  // IPv6
  int parts = 0;
  size_t start = 0;
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!isDigits(part) || part.size() > 3 || std::atoi(std::string(part).c_str()) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || endsWith(host, ".localhost")) return true;
  if (host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  return isIpLiteral(host) && startsWith(host, "127.");
}

Result<Url> resolveLocation(const Url& base, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return parseUrl(location);
  if (startsWith(location, "//")) return parseUrl(base.scheme + ":" + std::string(location));
  Url next = base;
  next.user.clear();
  next.password.clear();
  next.hasUserInfo = false;
  std::string ref(location.substr(0, location.find('#')));
  if (ref.empty()) return next;
  for (unsigned char c : ref)
    if (c <= 0x20 || c == 0x7f) return fail("重定向地址无效：" + sanitizeUtf8(location));
  if (ref[0] == '/') {
    next.target = ref;
  } else if (ref[0] == '?') {
    next.target = base.target.substr(0, base.target.find('?')) + ref;
  } else {
    std::string path = base.target.substr(0, base.target.find('?'));
    next.target = path.substr(0, path.rfind('/') + 1) + ref;
  }
  return next;
}

}  // namespace tw
