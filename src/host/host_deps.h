// What the Windows operations need from the machine, as one small record so that tests can
// run them against their own runner, environment and icon bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "host/process.h"

namespace tw {

// The deadlines of the commands whose time-out the operations act on; tests shorten them.
struct HostDeadlines {
  std::chrono::steady_clock::duration packageQuery = std::chrono::seconds(15);
  std::chrono::steady_clock::duration packageQueryRetry = std::chrono::seconds(60);
  std::chrono::steady_clock::duration install = std::chrono::seconds(180);
};

struct HostDeps {
  ProcessRunner run;
  std::function<std::string(const char*)> env;               // "" when unset
  std::function<std::span<const unsigned char>()> appIcon;  // the icon file's bytes
  // The machine's own architecture as an IMAGE_FILE_MACHINE_* value; 0 when unknown. An x64
  // program emulated on ARM64 sees AMD64 in its environment variables.
  std::function<uint16_t()> nativeMachine;
  ElevatedRunner runElevated;
  // The window the user is looking at while an operation runs (the progress window), as HWND;
  // null when there is none. A consent prompt is asked for on its behalf.
  std::function<void*()> ownerWindow;
  // The logon clean-up program's bytes (a resource of the wizard).
  std::function<std::span<const unsigned char>()> cleanupProgram;
  HostDeadlines deadlines;
};

// The resource id of the clean-up program inside the wizard (assets/resources/cleanup.rc).
inline constexpr int cleanupProgramResource = 101;

// IMAGE_FILE_MACHINE_ARM64, spelled out so that the portable code needs no Windows header.
inline constexpr uint16_t machineArm64 = 0xAA64;

// The real machine: runProcess, the process environment and the icon carried inside the
// program. Off Windows the runner fails every start, so the portable code still links.
const HostDeps& systemHostDeps();

}  // namespace tw
