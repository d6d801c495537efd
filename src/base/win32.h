// Small Win32 helpers that need no library: the handle owners (unique_handle.h), functions
// resolved by name, and calls that report the buffer size they need. Header-only, so that the
// clean-up program can use them without linking the wizard's base library.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <optional>
#include <string>

#include "base/unique_handle.h"

namespace tw {

// A function of a loaded system module, looked up by name so that a system without it still
// runs the program; null when the module or the function is missing.
template <class F>
F systemFunction(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The same from a module already in the process (kernel32.dll, user32.dll).
template <class F>
F systemFunction(const wchar_t* loadedModule, const char* name) {
  return systemFunction<F>(GetModuleHandleW(loadedModule), name);
}

// A system module loaded from System32 only, never from the program's own folder (Downloads,
// where a planted DLL of the same name could wait); null when it is not there.
inline HMODULE systemLibrary(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Runs `call(buffer, size)` for a Win32 function that fills a UTF-16 buffer and answers with the
// length it wrote, or with a size at least that of the buffer when the text did not fit (the
// size it needs, or the buffer's own size for those that only cut the text). The buffer grows
// until the text fits; nullopt when the call answers 0.
template <class Call>
[[nodiscard]] std::optional<std::wstring> grownBufferText(Call call, size_t first = MAX_PATH) {
  std::wstring buffer(first, L'\0');
  for (;;) {
    const DWORD n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n > buffer.size() ? n : buffer.size() * 2);
  }
}

}  // namespace tw

#endif
