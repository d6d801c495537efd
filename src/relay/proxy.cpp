#include "relay/proxy.h"

#include "base/env.h"
#include "base/text.h"

namespace tw {

namespace {

std::string firstSet(const char* upper, const char* lower) {
  std::string v = getEnv(upper);
  return v.empty() ? getEnv(lower) : v;
}

std::string asciiTrim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address has no port.
void splitHostPort(std::string_view entry, std::string& host, std::string& port) {
  if (!entry.empty() && entry[0] == '[') {
    const size_t close = entry.find(']');
    host = std::string(entry.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    if (close != std::string_view::npos && close + 1 < entry.size() && entry[close + 1] == ':')
      port = std::string(entry.substr(close + 2));
    return;
  }
  const size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    host = std::string(entry.substr(0, colon));
    port = std::string(entry.substr(colon + 1));
  } else {
    host = std::string(entry);
  }
}

bool entryMatches(const Url& target, std::string_view rawEntry) {
  const std::string entry = asciiLower(asciiTrim(rawEntry));
  if (entry.empty()) return false;
  if (entry == "*") return true;
  std::string host, port;
  splitHostPort(entry, host, port);
  if (host.empty()) return false;
  if (!port.empty() && port != std::to_string(target.port)) return false;
  if (isIpLiteral(host)) return host == target.host;
  if (startsWith(host, "*.")) host.erase(0, 1);
  if (host[0] == '.') return endsWith(target.host, host);  // subdomains only
  return target.host == host || endsWith(target.host, "." + host);
}

}  // namespace

ProxyEnv proxyEnvFromProcess() {
  return ProxyEnv{firstSet("HTTPS_PROXY", "https_proxy"), firstSet("HTTP_PROXY", "http_proxy"),
                  firstSet("NO_PROXY", "no_proxy")};
}

bool noProxyMatches(const Url& target, std::string_view noProxy) {
  for (std::string_view entry : splitAt(noProxy, ','))
    if (entryMatches(target, entry)) return true;
  return false;
}

Result<std::optional<ProxyServer>> proxyForUrl(const Url& target, const ProxyEnv& env) {
  const std::string setting = asciiTrim(target.scheme == "https" ? env.httpsProxy : env.httpProxy);
  if (setting.empty() || isLoopbackHost(target.host) || noProxyMatches(target, env.noProxy))
    return std::optional<ProxyServer>();
  const char* name = target.scheme == "https" ? "HTTPS_PROXY" : "HTTP_PROXY";
  // "host:port" without a scheme means a plain HTTP proxy, as elsewhere.
  const bool hasScheme = setting.find("://") != std::string::npos;
  if (hasScheme && !startsWith(asciiLower(setting), "http://"))
    return fail(std::string("代理设置 ") + name + " 使用了不支持的协议（仅支持 http://）");
  Result<Url> proxyUrl = parseUrl(hasScheme ? setting : "http://" + setting);
  if (!proxyUrl)
    return fail(std::string("代理设置 ") + name + " 无效（应为 http://主机:端口）");
  ProxyServer server;
  server.host = proxyUrl->host;
  server.port = proxyUrl->port;
  server.user = proxyUrl->user;
  server.password = proxyUrl->password;
  server.hasCredentials = proxyUrl->hasUserInfo && !proxyUrl->user.empty();
  return std::optional<ProxyServer>(server);
}

}  // namespace tw
