// Starts a Windows program with an environment of the test's choosing. Wine rewrites USERPROFILE,
// TEMP, TMP, APPDATA and LOCALAPPDATA for processes started from Linux, but a child of a Windows
// process inherits that process's environment as it is; so tests start the wizard through this.
//
//   launch.exe [--env NAME=VALUE]... [--unset NAME]... [--exit-file PATH] [--cwd DIR] -- PROGRAM [ARG]...
//
// Waits for PROGRAM, writes its exit code (decimal) to the exit file if given, and exits with it.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring quoteArg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      out += L'"';
    } else {
      out.append(backslashes, L'\\');
      out += arg[i];
    }
  }
  return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring exitFile, cwd;
  int i = 1;
  for (; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a == L"--") {
      ++i;
      break;
    } else if (a == L"--env" && i + 1 < argc) {
      const std::wstring kv = argv[++i];
      const size_t eq = kv.find(L'=');
      if (eq == std::wstring::npos) return 120;
      SetEnvironmentVariableW(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str());
    } else if (a == L"--unset" && i + 1 < argc) {
      SetEnvironmentVariableW(argv[++i], nullptr);
    } else if (a == L"--exit-file" && i + 1 < argc) {
      exitFile = argv[++i];
    } else if (a == L"--cwd" && i + 1 < argc) {
      cwd = argv[++i];
    } else {
      fwprintf(stderr, L"launch: unknown option %ls\n", a.c_str());
      return 121;
    }
  }
  if (i >= argc) {
    fwprintf(stderr, L"launch: no program given\n");
    return 122;
  }
  std::wstring cmdline;
  for (int k = i; k < argc; ++k) {
    if (!cmdline.empty()) cmdline += L' ';
    cmdline += quoteArg(argv[k]);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[i], cmdline.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
    fwprintf(stderr, L"launch: cannot start %ls (error %lu)\n", argv[i], GetLastError());
    return 123;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (!exitFile.empty()) {
    HANDLE f = CreateFileW(exitFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      char buf[32];
      const int n = snprintf(buf, sizeof buf, "%lu\n", code);
      DWORD w = 0;
      WriteFile(f, buf, n, &w, nullptr);
      CloseHandle(f);
    }
  }
  return static_cast<int>(code);
}
