// The system's own text for a Windows error code, as UTF-8 without the trailing line break.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <string>

namespace tw {

// From module's message table when one is given (winhttp.dll has its own), else the system's.
std::string systemErrorText(DWORD code, HMODULE module = nullptr);

}  // namespace tw

#endif
