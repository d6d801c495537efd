#include <windows.h>

#include <optional>

#include "base/path.h"
#include "base/text.h"
#include "base/win32.h"

namespace tw {

std::wstring longPathForm(const std::string& path) {
  const std::wstring p = toWide(path);
  if (p.size() < 240 || p.starts_with(L"\\\\?\\")) return p;
  const std::optional<std::wstring> made =
      grownBufferText([&](wchar_t* buf, DWORD size) { return GetFullPathNameW(p.c_str(), size, buf, nullptr); });
  if (!made) return p;
  const std::wstring& full = *made;
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace tw
