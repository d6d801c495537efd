// Runs the dialog robot (robot.cpp beside this file) from a Windows test program and reads its answer.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "support/json.h"

namespace tw::testing {

// exitCode stays -1 when the robot could not be started; err then holds the Windows error number.
// Read json only when parsed is true.
struct RobotAnswer {
  int exitCode = -1;
  std::string out, err;
  Json json;
  bool parsed = false;
};

// Quotes one argument so that the C runtime's command-line splitting gives back the same text. An
// empty argument becomes a pair of quotes, or it would vanish from the line.
inline std::wstring quoteArgument(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are special only before a quote: n of them become 2n + 1, so one backslash and a
    // quote turn into three backslashes and a quote.
    if (c == L'"') q.append(slashes * 2 + 1, L'\\');
    else q.append(slashes, L'\\');
    slashes = 0;
    q += c;
  }
  // The closing quote follows, so trailing backslashes are doubled; otherwise the last would
  // escape it.
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}

// robot.exe sits in <build>/tests/support/robot; this test in <build>/tests/<dir>.
inline std::wstring robotPath() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring p(self, n);
  // The first pass cuts off the program's file name, the second its directory, leaving
  // <build>/tests.
  for (int up = 0; up < 2; ++up) p.resize(p.find_last_of(L"\\/"));
  return p + L"\\support\\robot\\robot.exe";
}

inline std::string readAll(HANDLE f) {
  std::string s;
  // The robot writes through an inherited handle that shares this file position, so reading must
  // go back to the start.
  SetFilePointer(f, 0, nullptr, FILE_BEGIN);
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) s.append(buf, got);
  return s;
}

inline HANDLE scratchFile() {
  wchar_t dir[MAX_PATH], name[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  GetTempFileNameW(dir, L"rob", 0, name);
  // TRUE makes the handle inheritable, without which the robot could not write to it.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// Starts the robot without waiting for it (for `hold`); the caller closes the process handle.
inline HANDLE startRobot(const std::vector<std::string>& args) {
  std::wstring cmd = quoteArgument(robotPath());
  // CreateProcessW may modify the command line, so it needs this writable buffer.
  for (const auto& arg : args) cmd += L" " + quoteArgument(toWide(arg));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  const std::wstring exe = robotPath();
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

inline RobotAnswer runRobot(const std::vector<std::string>& args) {
  RobotAnswer a;
  std::wstring cmd = quoteArgument(robotPath());
  for (const auto& arg : args) cmd += L" " + quoteArgument(toWide(arg));
  HANDLE out = scratchFile(), err = scratchFile();
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const std::wstring exe = robotPath();
  if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    WaitForSingleObject(pi.hProcess, 120000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    a.exitCode = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    a.err = "cannot start robot.exe, error " + std::to_string(GetLastError());
  }
  // Read before closing: the files are deleted with their last handle.
  a.out = readAll(out);
  a.err += readAll(err);
  CloseHandle(out);
  CloseHandle(err);
  a.parsed = tryParseJson(a.out, a.json);
  return a;
}

}  // namespace tw::testing
