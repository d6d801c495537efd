#include "relay/win32_error.h"

#include <cstdio>

#include "base/text.h"

namespace tw {

std::string systemErrorText(DWORD code, HMODULE module) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 && module) {
    n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  std::string text;
  if (n > 0 && buffer) {
    std::wstring w(buffer, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
    text = fromWide(w);
  }
  if (buffer) LocalFree(buffer);
  if (text.empty()) {
    char fallback[64];
    std::snprintf(fallback, sizeof fallback, "Windows error %lu", static_cast<unsigned long>(code));
    text = fallback;
  }
  return text;
}

}  // namespace tw
