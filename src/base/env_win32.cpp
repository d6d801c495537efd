#include <windows.h>

#include <optional>
#include <string_view>

#include "base/env.h"
#include "base/path.h"
#include "base/text.h"
#include "base/win32.h"

namespace tw {

std::string getEnv(const char* name) {
  const std::wstring wname = toWide(name);
  const std::optional<std::wstring> value =
      grownBufferText([&](wchar_t* buf, DWORD size) { return GetEnvironmentVariableW(wname.c_str(), buf, size); });
  return value ? fromWide(*value) : std::string();
}

namespace {

std::optional<std::wstring> fullPathOf(const std::wstring& path) {
  return grownBufferText(
      [&](wchar_t* buf, DWORD size) { return GetFullPathNameW(path.c_str(), size, buf, nullptr); });
}

}  // namespace

// The system's order (TMP, TEMP, USERPROFILE, the Windows folder) at any length. GetTempPathW
// gives up beyond MAX_PATH and makes a relative TMP relative to the current folder, which is
// usually the one the wizard sits in; here only absolute values count.
std::string temporaryFolder() {
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
    const std::string value = getEnv(name);
    if (!isAbsoluteWindowsPath(value)) continue;
    if (std::optional<std::wstring> full = fullPathOf(toWide(value))) {
      if (full->back() != L'\\') *full += L'\\';
      return fromWide(*full);
    }
  }
  wchar_t windows[MAX_PATH + 1];
  const UINT n = GetWindowsDirectoryW(windows, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH || !isAbsoluteWindowsPath(fromWide(std::wstring_view(windows, n)))) return {};
  std::wstring dir(windows, n);
  if (dir.back() != L'\\') dir += L'\\';
  return fromWide(dir);
}

}  // namespace tw
