// Where the process may load DLLs from, narrowed further than the search path alone can: the
// wizard runs from Downloads and its uninstall copy from %TEMP%, the two folders where a planted
// DLL waits. No C++ library, so that the clean-up program can carry it too.
#pragma once
#ifdef _WIN32

#include <windows.h>

namespace tw {

// SetProcessMitigationPolicy as kernel32 exports it (Windows 8 and later).
using SetMitigationPolicyFn = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);

// No image from a remote device (a share), none with a Low mandatory label (written by a
// sandboxed browser or mail client), and System32 searched before the program's own folder.
// Answers 0, or the Windows error code: ERROR_PROC_NOT_FOUND where the call does not exist, and
// whatever a Windows that does not know the policy answers. Never fatal: the caller logs it.
[[nodiscard]] DWORD restrictImageLoads();
// The same through a given function (null: the system has none), for tests.
[[nodiscard]] DWORD restrictImageLoadsWith(SetMitigationPolicyFn set);

}  // namespace tw

#endif
