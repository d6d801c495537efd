// The logon clean-up program itself, run under Wine: the shortcut goes from a Desktop moved out
// of the profile only when the app's package is known to be missing. Wine cannot say whether a
// package is registered, so the test build of the program takes the answer from its
// environment; the shipped program, asked for real, gets no answer from Wine and must leave the
// shortcut alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "base/fs_path.h"
#include "base/text.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

std::wstring winPath(std::string p) {
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return toWide(p);
}

constexpr const wchar_t* shellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Points the user's Desktop somewhere else for the life of the object, as a redirected or
// OneDrive-backed-up Desktop is; the old value comes back afterwards.
struct MovedDesktop {
  std::wstring old;
  bool had = false;
  explicit MovedDesktop(const fs::path& to) {
    wchar_t buf[32768];
    DWORD size = sizeof buf, type = 0;
    had = RegGetValueW(HKEY_CURRENT_USER, shellFolders, L"Desktop", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                       RRF_NOEXPAND, &type, buf, &size) == ERROR_SUCCESS;
    if (had) old = buf;
    const std::wstring v = to.wstring();
    RegSetKeyValueW(HKEY_CURRENT_USER, shellFolders, L"Desktop", REG_EXPAND_SZ, v.c_str(),
                    static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  }
  ~MovedDesktop() {
    if (had) {
      RegSetKeyValueW(HKEY_CURRENT_USER, shellFolders, L"Desktop", REG_EXPAND_SZ, old.c_str(),
                      static_cast<DWORD>((old.size() + 1) * sizeof(wchar_t)));
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, shellFolders, L"Desktop");
    }
  }
};

// Runs the program with the package answer in its environment ("" = none) and the task's
// argument after its name (the text as the scheduler puts it on the command line); its exit code.
DWORD runProgram(const std::wstring& exe, const char* answer, const char* argument = "") {
  SetEnvironmentVariableW(L"TW_CLEANUP_PACKAGE_ANSWER", *answer ? toWide(answer).c_str() : nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + exe + L"\"";
  if (*argument) cmd += L" " + toWide(argument);
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 9999;
  // A guard against a hang only; the program has nothing to wait for.
  const DWORD waited = WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 9998;
  if (waited == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  else TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  SetEnvironmentVariableW(L"TW_CLEANUP_PACKAGE_ANSWER", nullptr);
  return code;
}

TEST(CleanupProgram, RemovesTheShortcutFromTheMovedDesktopOnlyWhenThePackageIsMissing) {
  const fs::path root = fs::temp_directory_path() / pathFromUtf8("tw-cleanup-" + std::to_string(GetCurrentProcessId()));
  const fs::path moved = root / pathFromUtf8("OneDrive\\桌面 O'Neil");
  const fs::path profileDesktop = root / "profile" / "Desktop";
  fs::create_directories(moved);
  fs::create_directories(profileDesktop);
  MovedDesktop redirect(moved);
  const std::wstring seam = winPath(TW_CLEANUP_WITH_SEAM), shipped = winPath(TW_CLEANUP_PROGRAM);

  // The app installed under a family other than the fixed one: only this family is registered.
  const char* const found = "registered:OpenAI.Codex_q7x3r1k9m2p4t";
  const struct {
    const std::wstring* exe;
    const char* answer;
    const char* argument;  // the family the task hands over ("" for the tasks of earlier wizards)
    bool removed;
  } cases[] = {
      {&seam, "missing", "", true},
      {&seam, "registered", "", false},
      {&seam, "", "", false},         // no answer: unknown is not missing
      {&seam, "garbled", "", false},  // nor is an answer it cannot read
      {&shipped, "missing", "", false},  // the shipped program has no seam; Wine has no package API
      // The family the wizard found is the one asked about; without it, the fixed family.
      {&seam, found, "OpenAI.Codex_q7x3r1k9m2p4t", false},
      {&seam, found, "  OpenAI.Codex_q7x3r1k9m2p4t ", false},
      {&seam, found, "", true},
      {&seam, "registered:OpenAI.Codex_2p2nqsd0c76g0", "OpenAI.Codex_q7x3r1k9m2p4t", true},
      // An argument of any other form is never asked about and never counts as missing.
      {&seam, "missing", "OpenAI.Codex_q7x3r1k9m2p4t extra", false},
      {&seam, "missing", "\"OpenAI.Codex_q7x3r1k9m2p4t\"", false},
      {&seam, "missing", "OpenAI.Codex_Q7X3R1K9M2P4T", false},
      {&seam, "missing", "..\\..\\x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fromWide(*c.exe) + " " + c.answer + " [" + c.argument + "]");
    for (const fs::path& d : {moved, profileDesktop}) std::ofstream(d / "ChatGPT.lnk") << "lnk";
    std::ofstream(moved / "ChatGPT-notes.txt") << "mine";
    EXPECT_EQ(runProgram(*c.exe, c.answer, c.argument), 0u);
    EXPECT_EQ(fs::exists(moved / "ChatGPT.lnk"), !c.removed);
    // The profile's own Desktop folder is not where the shortcut was saved.
    EXPECT_TRUE(fs::exists(profileDesktop / "ChatGPT.lnk"));
    EXPECT_TRUE(fs::exists(moved / "ChatGPT-notes.txt"));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace tw
