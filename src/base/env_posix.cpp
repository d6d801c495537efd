#include <cstdlib>

#include "base/env.h"

namespace tw {

std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace tw
