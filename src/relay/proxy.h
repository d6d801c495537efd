// Which proxy a request goes through: only the environment decides, never the Windows Internet
// settings (a user's browser proxy must not silently carry the key check or the download).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "relay/url.h"

namespace tw {

struct ProxyEnv {
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string httpProxy;   // HTTP_PROXY, else http_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy
};

// Upper-case names first, then the lower-case forms, as most tools read them.
ProxyEnv proxyEnvFromProcess();

struct ProxyServer {
  std::string host;  // without brackets
  int port = 80;
  std::string user, password;  // percent-decoded
  bool hasCredentials = false;
};

// True when NO_PROXY exempts the host: "*", a host name (which also covers its subdomains),
// ".domain" or "*.domain" (subdomains only), an IP address, each optionally with ":port".
bool noProxyMatches(const Url& target, std::string_view noProxy);

// The proxy for a request to target, or nullopt to connect directly (loopback always does).
// An error when the variable in charge holds something no request can go through.
[[nodiscard]] Result<std::optional<ProxyServer>> proxyForUrl(const Url& target, const ProxyEnv& env);

}  // namespace tw
