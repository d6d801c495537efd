#include "host/host_deps.h"

#include "base/env.h"

#ifdef _WIN32
#include <windows.h>

#include "base/win32.h"
#endif

#ifdef TW_HAVE_APP_ICON
#include "icon/app_icon.h"
#endif

namespace tw {
namespace {

#ifdef _WIN32
uint16_t nativeMachine() {
  // Windows 10 1709 and later; resolved by name so that older systems still start the wizard.
  using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  static const auto isWow64Process2 = systemFunction<IsWow64Process2Fn>(L"kernel32.dll", "IsWow64Process2");
  USHORT process = 0, native = 0;
  if (!isWow64Process2 || !isWow64Process2(GetCurrentProcess(), &process, &native)) return 0;
  return native;
}

std::span<const unsigned char> cleanupProgram() {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(cleanupProgramResource), RT_RCDATA);
  HGLOBAL loaded = found ? LoadResource(self, found) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return {};
  return {static_cast<const unsigned char*>(bytes), SizeofResource(self, found)};
}
#endif

HostDeps makeSystemHostDeps() {
  HostDeps deps;
#ifdef _WIN32
  deps.run = runProcess;
  deps.nativeMachine = nativeMachine;
  deps.runElevated = runElevatedProcess;
  deps.cleanupProgram = cleanupProgram;
#else
  deps.run = [](const ProcessSpec& job) {
    return ProcessResult{{}, makeError("start \"" + job.program + "\": not supported on this platform")};
  };
  deps.nativeMachine = [] { return uint16_t(0); };
  deps.runElevated = [](const ElevatedSpec& job) -> Status {
    return makeError("start \"" + job.program + "\": not supported on this platform");
  };
  deps.cleanupProgram = [] { return std::span<const unsigned char>(); };
#endif
  deps.ownerWindow = [] { return static_cast<void*>(nullptr); };
  deps.env = getEnv;
#ifdef TW_HAVE_APP_ICON
  deps.appIcon = tw::embedded::appIconData;
#else
  deps.appIcon = [] { return std::span<const unsigned char>(); };
#endif
  return deps;
}

}  // namespace

const HostDeps& systemHostDeps() {
  static const HostDeps deps = makeSystemHostDeps();
  return deps;
}

}  // namespace tw
