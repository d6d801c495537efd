// Every PowerShell command of the wizard is built here: the program, "-NoProfile" first, a
// hidden window and a deadline fixed when the command is built.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "host/process.h"

namespace tw {

// Windows PowerShell 5.1 below the system folder (System32). The elevated repair starts this file
// by its full path: an administrator's process must not run whatever a user-writable folder on
// the user's PATH holds under that name.
inline constexpr const char* systemPowerShell = "WindowsPowerShell\\v1.0\\powershell.exe";

// A command ready to run, not yet started; the caller picks the collection mode.
ProcessSpec runPowerShellWithTimeout(std::chrono::steady_clock::duration timeout, std::vector<std::string> args);

// Runs a built command in one collection mode.
ProcessResult runCommand(const ProcessRunner& run, ProcessSpec command, Collect mode);

// The argument for "-EncodedCommand": UTF-16LE of the text (invalid UTF-8 as U+FFFD), base64.
std::string psEncode(std::string_view script);

}  // namespace tw
