// Starting other programs: resolved through PATH only, hidden or not, with a deadline,
// collecting nothing, standard output, or standard output and standard error together.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tw {

enum class Collect { nothing, output, outputAndErrors };

struct ProcessSpec {
  std::string program;  // bare name such as "powershell" or "tasklist"; looked up through PATH and PATHEXT
  std::vector<std::string> args;
  bool hidden = true;
  bool wait = true;  // false: start and return at once (browser, Explorer)
  Collect collect = Collect::nothing;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct ProcessResult {
  std::string output;  // collected bytes, also on failure
  Status error;        // none when started and ended with exit code 0
};

using ProcessRunner = std::function<ProcessResult(const ProcessSpec&)>;

#ifdef _WIN32
ProcessResult runProcess(const ProcessSpec& spec);
#endif

}  // namespace tw
