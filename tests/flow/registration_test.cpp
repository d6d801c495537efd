// The wizard's copy in the program folder and the record beside it, on a real file system.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs_path.h"
#include "flow/registration.h"
#include "support/test_files.h"

namespace tw {
namespace {

using testing::put;
using testing::slurp;
namespace fs = std::filesystem;

TEST(RegistrationTest, TheCopyIsWrittenWholeAndASameCopyIsLeftAlone) {
  testing::TempDir tmp;
  const std::string exe = pathToUtf8(tmp / "Downloads/Tarnwell.exe");
  const std::string folder = pathToUtf8(tmp / "Programs/Quillmarsh");
  testing::writeFile(tmp / "Downloads/Tarnwell.exe", "MZ version one");

  Result<std::string> copy = ensureWizardCopy(exe, folder);
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_EQ(slurp(*copy), "MZ version one");

  // The same bytes (the copy itself started from Settings → Apps): not written again, so the
  // time stamp of the file, kept to the system's finest resolution, stays.
  const auto old = fs::last_write_time(pathFromUtf8(*copy));
  ASSERT_TRUE(ensureWizardCopy(*copy, folder));
  ASSERT_TRUE(ensureWizardCopy(exe, folder));
  EXPECT_EQ(fs::last_write_time(pathFromUtf8(*copy)), old);

  // A newer wizard from Downloads replaces it.
  put(exe, "MZ version two, longer");
  ASSERT_TRUE(ensureWizardCopy(exe, folder));
  EXPECT_EQ(slurp(*copy), "MZ version two, longer");
}

TEST(RegistrationTest, ARecordGrowsRunByRunAndAForeignOneIsReplaced) {
  testing::TempDir tmp;
  const std::string folder = pathToUtf8(tmp / "Programs/Quillmarsh");
  Result<std::optional<InstallRecord>> none = readInstallRecord(folder);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  InstallRecord first;
  first.authWritten = true;
  first.authExisted = true;
  first.authBeforeSha256 = "sign-in";
  first.authWrittenSha256 = "key-1";
  ASSERT_TRUE(addRunToInstallRecord(folder, first).ok());
  InstallRecord second;
  second.authWritten = true;
  second.authExisted = true;
  second.authBeforeSha256 = "key-1";
  second.authWrittenSha256 = "key-2";
  ASSERT_TRUE(addRunToInstallRecord(folder, second).ok());
  Result<std::optional<InstallRecord>> read = readInstallRecord(folder);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->authBeforeSha256, "sign-in");
  EXPECT_EQ((*read)->authWrittenSha256, "key-2");

  put(folder + "/" + installRecordFileName, "not a record\n");
  EXPECT_FALSE(readInstallRecord(folder));  // the uninstall touches nothing on such a record
  ASSERT_TRUE(addRunToInstallRecord(folder, second).ok());
  read = readInstallRecord(folder);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->authBeforeSha256, "key-1");
}

// The program folder is named after the publisher: only what the wizard wrote there is removed.
TEST(RegistrationTest, OnlyTheWizardsOwnFilesInTheProgramFolderAreItsOwn) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {"Tarnwell.exe", true},
      {"TARNWELL.EXE", true},
      {"CodexShortcutCleanup.exe", true},
      {"install-record.txt", true},
      {"install-record.txt.tw-4242-3.tmp", true},  // a write that failed half way
      {"Tarnwell.exe.tw-17-1.old", true},
      {"install-record.txt.tw-4242-3.other", false},  // another program's file, set aside
      {"install-record.txt.tw-x-3.tmp", false},
      {"install-record.txt.tw-12.tmp", false},
      {"Tarnwell.exe.bak", false},
      {"Tarnwell2.exe", false},
      {"QuillmarshSync.exe", false},
      {"settings.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isWizardFileName(c.name), c.ours);
  }
}

}  // namespace
}  // namespace tw
