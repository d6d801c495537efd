// Starting other programs: resolved through PATH only, hidden or not, with a deadline,
// collecting nothing, standard output, or standard output and standard error together.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// Collected output beyond this is read and dropped: a child that writes without end must not
// take the wizard's memory with it. No command the wizard runs has a useful answer anywhere near this.
inline constexpr size_t keptOutputLimit = 4u << 20;

struct [[nodiscard]] ProcessResult {
  std::string output;  // collected bytes (at most keptOutputLimit), also on failure
  Status error;        // none when started and ended with exit code 0
  // Ended by the runner because its deadline passed: such a run answered nothing, whatever its
  // exit status says.
  bool timedOut = false;
};

using ProcessRunner = std::function<ProcessResult(const ProcessSpec&)>;

// A program started with administrator rights once the user agrees in the system's consent
// prompt. The prompt belongs to ownerWindow: without a visible owner Windows only flashes a
// taskbar button and the user never sees the question.
struct ElevatedSpec {
  // The program's path below the system folder (GetSystemDirectoryW), such as systemPowerShell;
  // never looked up through PATH, whose folders the user (or anything running as the user) may write.
  std::string program;
  std::vector<std::string> args;
  bool hidden = true;
  std::chrono::steady_clock::time_point deadline;  // how long to wait for it to end
  void* ownerWindow = nullptr;                      // HWND
};

// None when it started and ended with exit code 0 before the deadline; a declined prompt is
// an error too (ERROR_CANCELLED's text).
using ElevatedRunner = std::function<Status(const ElevatedSpec&)>;

// One argument of a Windows command line, quoted so that CommandLineToArgvW (and the C
// runtime's own splitting) gives it back unchanged: quotes only when needed, backslashes
// doubled only where they precede a quote.
std::string quoteWindowsArg(std::string_view arg);
// The full command line: the program's path, then each argument quoted.
std::string buildWindowsCommandLine(std::string_view programPath, const std::vector<std::string>& args);

// "exit status N" below 65,536, else "exit status 0x…" in lower-case hex (crash and system codes).
std::string exitStatusText(uint32_t code);

#ifdef _WIN32
ProcessResult runProcess(const ProcessSpec& job);
Status runElevatedProcess(const ElevatedSpec& job);
#endif

}  // namespace tw
