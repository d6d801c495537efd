// The small URL parser the transport and the proxy choice share (http and https only).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tw {

struct Url {
  std::string scheme;  // "http" or "https", lower case
  std::string user, password;  // percent-decoded; empty when absent
  bool hasUserInfo = false;
  std::string host;  // lower case; an IPv6 address without its brackets
  int port = 0;      // the explicit port, else the scheme's default
  std::string target = "/";  // path and query, never empty; the fragment is dropped
};

[[nodiscard]] Result<Url> parseUrl(std::string_view text);

// "host:port" with brackets around an IPv6 address.
std::string hostPort(const Url& url);
bool isIpLiteral(std::string_view host);
bool isLoopbackHost(std::string_view host);

// Where a redirect's Location leads, resolved against the URL that answered with it.
[[nodiscard]] Result<Url> resolveLocation(const Url& base, std::string_view location);

}  // namespace tw
