// What the Windows operations need from the machine, as one small record so that tests can
// run them against their own runner, environment and icon bytes.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "host/process.h"

namespace tw {

struct HostDeps {
  ProcessRunner run;
  std::function<std::string(const char*)> env;               // "" when unset
  std::function<std::span<const unsigned char>()> appIcon;  // the icon file's bytes
};

// The real machine: runProcess, the process environment and the icon carried inside the
// program. Off Windows the runner fails every start, so the portable code still links.
const HostDeps& systemHostDeps();

}  // namespace tw
