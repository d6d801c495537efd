#include <windows.h>

#include "base/error.h"
#include "base/text.h"
#include "base/unique_handle.h"

namespace tw {

std::string windowsErrorText(unsigned long code, const char* fallback, void* module) {
  LocalMemory<wchar_t*> buf;
  auto format = [&](DWORD from, void* source) {
    return FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | from, source, code, 0,
                          reinterpret_cast<wchar_t*>(buf.put()), 0, nullptr);
  };
  // A module without a text for the code leaves the system's own table to ask.
  DWORD n = module ? format(FORMAT_MESSAGE_FROM_HMODULE, module) : 0;
  if (n == 0) n = format(FORMAT_MESSAGE_FROM_SYSTEM, nullptr);
  std::string text;
  if (n > 0 && buf) text = trimSpace(fromWide(std::wstring_view(buf.get(), n)));
  if (text.empty()) text = fallback + std::to_string(code);
  return text;
}

}  // namespace tw
