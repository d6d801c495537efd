// Where the downloaded package goes, under Wine: the temporary folder at any length and only
// when absolute, and no download at all without one.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>

#include "base/env.h"
#include "base/text.h"
#include "flow/operations_win32.h"

namespace tw {
namespace {

struct SavedVariable {
  std::wstring name;
  std::optional<std::wstring> value;
  explicit SavedVariable(const wchar_t* n) : name(n) {
    const DWORD size = GetEnvironmentVariableW(n, nullptr, 0);
    if (size == 0) return;
    std::wstring v(size, L'\0');
    v.resize(GetEnvironmentVariableW(n, v.data(), size));
    value = v;
  }
  ~SavedVariable() { SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr); }
};

void setVariable(const wchar_t* name, const std::string& value) {
  SetEnvironmentVariableW(name, value.empty() ? nullptr : toWide(value).c_str());
}

std::string windowsFolder() {
  wchar_t buf[MAX_PATH + 1];
  const UINT n = GetWindowsDirectoryW(buf, MAX_PATH + 1);
  return fromWide(std::wstring_view(buf, n)) + "\\";
}

TEST(TemporaryFolder, SystemOrderAtAnyLengthAbsoluteOnly) {
  SavedVariable tmp(L"TMP"), temp(L"TEMP"), profile(L"USERPROFILE");
  std::string longDir = "C:\\tw-long";
  while (longDir.size() < 300) longDir += "\\folder-with-a-long-name-" + std::to_string(longDir.size());
  struct Case {
    const char* name;
    std::string tmp, temp, profile, expected;
  } cases[] = {
      {"TMP beyond MAX_PATH", longDir, "C:\\other", "", longDir + "\\"},
      {"relative TMP skipped", "relative\\tmp", "D:\\temp\\", "", "D:\\temp\\"},
      {"profile after both", "", "tmp", "C:\\users\\张三 O'Neil", "C:\\users\\张三 O'Neil\\"},
      {"network share", "\\\\server\\share\\t", "", "", "\\\\server\\share\\t\\"},
      {"dot segments resolved", "C:\\a\\..\\b", "", "", "C:\\b\\"},
      {"nothing absolute: the Windows folder", "tmp", ".\\temp", "home", windowsFolder()},
  };
  for (const Case& c : cases) {
    setVariable(L"TMP", c.tmp);
    setVariable(L"TEMP", c.temp);
    setVariable(L"USERPROFILE", c.profile);
    EXPECT_EQ(temporaryFolder(), c.expected) << c.name;
    EXPECT_EQ(windowsOperations().tempDir(), c.expected) << c.name;
  }
}

// Without a folder the package path is relative: nothing is requested and nothing lands in the
// current folder (the wizard's own, as a rule).
TEST(TemporaryFolder, RelativePackagePathIsRefusedBeforeAnyRequest) {
  const std::filesystem::path here = std::filesystem::temp_directory_path() / "tw-no-temp-folder";
  std::filesystem::remove_all(here);
  std::filesystem::create_directories(here);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(here);
  const Operations op = windowsOperations();
  // Port 9 on loopback: were a request sent, it would fail with another text.
  const Status st = op.downloadWithProgress("http://127.0.0.1:9/tools/install/codex/Windows/ChatGPT-x64.msix",
                                            op.joinPath("", "ChatGPT-x64.msix"));
  std::filesystem::current_path(before);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->message, texts::noTempFolder);
  EXPECT_TRUE(std::filesystem::is_empty(here));
  std::filesystem::remove_all(here);
}

}  // namespace
}  // namespace tw
