#include <windows.h>

#include <optional>
#include <string_view>

#include "base/env.h"
#include "base/file_io.h"
#include "base/text.h"

namespace tw {
namespace {

std::optional<std::wstring> fullPathOf(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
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
