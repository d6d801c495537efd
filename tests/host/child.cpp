// A child process for the runner tests. Modes:
//   argv                    print each argument (CommandLineToArgvW) as hex of its UTF-8, one per line
//   exit <code>             end with that exit code (decimal or 0x…)
//   sleep <ms> <text>       write text, then sleep
//   interleave              write o1 (out), e1 (err), o2 (out), e2 (err)
//   grandchild <ms> <text>  start "sleep 60000" inheriting its standard handles, write text,
//                           then sleep <ms>: the grandchild holds the output pipe open
//   flood <ms>              write 64 KiB blocks to standard output as fast as they are taken,
//                           for <ms>, then end: a reader that never looks up from the pipe
//   spill <MiB>             write that many MiB to standard output, then end
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void put(DWORD which, const std::string& s) {
  DWORD n = 0;
  WriteFile(GetStdHandle(which), s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}

std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

int wmain() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"argv") {
    std::string out;
    for (int i = 2; i < argc; ++i) {
      for (unsigned char c : utf8(argv[i])) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
      }
      out += "\n";
    }
    put(STD_OUTPUT_HANDLE, out);
    return 0;
  }
  if (mode == L"exit" && argc == 3) ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 0)));
  if (mode == L"sleep" && argc == 4) {
    put(STD_OUTPUT_HANDLE, utf8(argv[3]));
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if (mode == L"interleave") {
    put(STD_OUTPUT_HANDLE, "o1");
    put(STD_ERROR_HANDLE, "e1");
    put(STD_OUTPUT_HANDLE, "o2");
    put(STD_ERROR_HANDLE, "e2");
    return 0;
  }
  if (mode == L"flood" && argc == 3) {
    const std::string block(65536, 'f');
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(_wtoi(argv[2]));
    while (GetTickCount64() < end) {
      DWORD n = 0;
      if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), block.data(), static_cast<DWORD>(block.size()), &n, nullptr))
        return 4;
    }
    return 0;
  }
  if (mode == L"spill" && argc == 3) {
    const std::string block(65536, 'f');
    for (int i = 0, blocks = _wtoi(argv[2]) * 16; i < blocks; ++i) {
      DWORD n = 0;
      if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), block.data(), static_cast<DWORD>(block.size()), &n, nullptr))
        return 4;
    }
    return 0;
  }
  if (mode == L"grandchild" && argc == 4) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" sleep 60000 \"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 3;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    put(STD_OUTPUT_HANDLE, utf8(argv[3]));
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  return 2;
}
