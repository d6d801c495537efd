// Where the downloaded package goes, under Wine: the temporary folder at any length and only
// when absolute; and the package deleted from there.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/env.h"
#include "base/fs_path.h"
#include "base/text.h"
#include "flow/operations_win32.h"

namespace tw {
namespace {

// Puts an environment variable back when the scope ends, also when a failed assertion leaves the
// test early. An empty optional records that the variable did not exist, which differs from an
// empty value.
struct SavedVariable {
  std::wstring name;
  std::optional<std::wstring> value;
  explicit SavedVariable(const wchar_t* n) : name(n) {
    // Without a buffer the call returns the size including the closing null, so 0 means the
    // variable is not there.
    const DWORD size = GetEnvironmentVariableW(n, nullptr, 0);
    if (size == 0) return;
    std::wstring v(size, L'\0');
    // The second call returns the length without the null, and the resize drops that extra
    // character.
    v.resize(GetEnvironmentVariableW(n, v.data(), size));
    value = v;
  }
  // A null value removes the variable again.
  ~SavedVariable() { SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr); }
};

// An empty value removes the variable, which is how the cases below express "not set". The
// converted string is a temporary that lives until the call has returned, so its pointer stays
// valid.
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
  // Grows past 300 characters, beyond the 260 of MAX_PATH. Adding the current length gives each
  // folder a different name.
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
    // The operation the wizard uses must give the same answer as the function beneath it.
    EXPECT_EQ(windowsOperations().tempDir(), std::optional<std::string>(c.expected)) << c.name;
  }
}

// The wizard deletes its own download after the install, from a user folder with Chinese and
// both kinds of apostrophe (beyond MAX_PATH the same removal is checked with the download).
TEST(TemporaryFolder, TheDownloadIsDeletedThroughTheWizardsOperation) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / "tw-delete-download" / pathFromUtf8("张三 O'Neil\u2019s");
  std::filesystem::create_directories(dir);
  const Operations op = windowsOperations();
  const std::string package = op.joinPath(pathToUtf8(dir), "ChatGPT-x64.msix");
  // The unnamed stream closes at the end of this statement, so the four bytes are written and no
  // handle is open when the size is read and the file deleted.
  std::ofstream(pathFromUtf8(package), std::ios::binary) << "MSIX";
  ASSERT_EQ(op.fileSize(package), std::optional<int64_t>(4));
  op.deleteFile(package);
  EXPECT_FALSE(std::filesystem::exists(pathFromUtf8(package)));
  // A file that is gone has no size, as opposed to a size of 0.
  EXPECT_FALSE(op.fileSize(package));
  // Removes tw-delete-download as well, the parent made for this test.
  std::filesystem::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace tw
