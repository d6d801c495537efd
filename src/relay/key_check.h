// Asking the relay whether it takes a key: the one request the key stage makes before anything
// is written.
#pragma once

#include <string>

#include "base/error.h"
#include "relay/http.h"

namespace tw {

// Outcome of the online key check: no error → valid; error with refused → the relay refused
// the key; error without refused → not verified (no answer, time-out, unexpected status).
struct [[nodiscard]] KeyCheck {
  Status error;
  bool refused = false;
};

// One GET on <apiBase>/models with the key as bearer token, 10 s overall.
KeyCheck validateApiKey(const HttpTransport& http, const std::string& apiBase, const std::string& key);

}  // namespace tw
