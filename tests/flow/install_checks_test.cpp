/*
 * Exercises the checks made before an install: reading the manifest out of a package archive held
 * in memory, comparing its requirements with a Windows version and processor, and weighing free
 * space on two drives. The first test chains the steps, each feeding the next: archive bytes,
 * manifest text, requirements, then a reason for refusal. The other two call only spaceShortage
 * with invented drives, so no real disk is looked at. In both halves an empty optional means
 * nothing stands in the way, and a value is the message text, so parts of the Chinese wording are
 * asserted too.
 */
#include "flow/install_checks.h"

#include <gtest/gtest.h>

#include "../template/zip_builder.h"

namespace tw {
namespace {

TEST(InstallChecks, ManifestIsReadFromThePackageArchive) {
  // The sample mixes single and double quotes, CRLF line ends, attributes on a line of their own
  // and a prefixed uap:TargetDeviceFamily, so the parser has to cope with each of these.
  const std::string xml =
      "<?xml version='1.0' encoding='utf-8'?>\r\n<Package xmlns='http://schemas.microsoft.com/appx/manifest/foundation/"
      "windows10' xmlns:uap='http://schemas.microsoft.com/appx/manifest/uap/windows10'>\r\n  <Identity\r\n    "
      "Name='OpenAI.Codex' Publisher='CN=OpenAI' Version='26.1.0.0' ProcessorArchitecture='ARM64' />\r\n  "
      "<Dependencies>\r\n    <TargetDeviceFamily Name='Windows.Universal' MinVersion='10.0.17763.0' "
      "MaxVersionTested='10.0.22621.0'/>\r\n    <uap:TargetDeviceFamily Name=\"Windows.Desktop\" "
      "MinVersion=\"10.0.19041.0\"/>\r\n  </Dependencies>\r\n</Package>\r\n";
  // The manifest sits between two other entries, behind 5000 bytes of another file, so it has to
  // be found by name and not by position.
  const std::vector<unsigned char> msix =
      testing::buildZip({{"Assets/icon.png", std::string(5000, 'x')}, {"AppxManifest.xml", xml}, {"[Content_Types].xml", "<Types/>"}});
  Result<std::string> read = readPackageManifest(msix);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, xml);
  Result<PackageRequirements> needs = parsePackageManifest(*read);
  ASSERT_TRUE(needs);
  // The manifest says ARM64; parsing turns it into lower case.
  EXPECT_EQ(needs->architecture, "arm64");
  // Families keep the order of the document, lose their element prefix and carry MinVersion, not
  // MaxVersionTested.
  EXPECT_EQ(needs->families, (std::vector<std::pair<std::string, std::string>>{{"Windows.Universal", "10.0.17763.0"},
                                                                               {"Windows.Desktop", "10.0.19041.0"}}));
  // Either family that fits the running Windows is enough.
  EXPECT_EQ(packageUnfitReason(*needs, {10, 0, 18363}, true), std::nullopt);
  // Build 17134 is below both minimums, 17763 and 19041, while 18363 above passes on the first
  // family alone.
  EXPECT_NE(packageUnfitReason(*needs, {10, 0, 17134}, true), std::nullopt);
  EXPECT_NE(packageUnfitReason(*needs, {10, 0, 22631}, false), std::nullopt);  // ARM64 package, x64 machine
  // A Windows before 10 is named by its number alone.
  PackageRequirements neutral{"neutral", {{"Windows.Desktop", "10.0.17763.0"}}};
  EXPECT_EQ(packageUnfitReason(neutral, {6, 1, 7601}, false),
            "ChatGPT 需要 Windows 10（版本号 10.0.17763）或更新的系统，这台电脑是 Windows（版本号 6.1.7601）。"
            "请通过「设置 → Windows 更新」升级系统后重新运行本工具。");

  // A well-formed archive without AppxManifest.xml is an error as well; the bundle's manifest has
  // another name and is not taken in its place.
  const std::vector<unsigned char> bundle = testing::buildZip({{"AppxMetadata/AppxBundleManifest.xml", "<Bundle/>"}});
  EXPECT_FALSE(readPackageManifest(bundle));
  const std::vector<unsigned char> junk(4096, 0x5A);
  EXPECT_FALSE(readPackageManifest(junk));
  EXPECT_FALSE(parsePackageManifest("<html>not a manifest</html>"));
}

TEST(InstallChecks, RoomFiguresRoundTheNeedUpAndTheFreeSpaceDown) {
  // 64 bits are needed: 9000 * mb is about 9.4 billion, more than a 32-bit integer holds.
  const int64_t mb = 1048576;
  // 300 MB and one byte need 301 MB; 299.9 MB free is 299 MB.
  const auto short1 = spaceShortage(300 * mb + 1, 0, DiskSpace{"E:\\", 299 * mb + mb / 2}, DiskSpace{"C:\\", 9000 * mb});
  ASSERT_TRUE(short1);
  EXPECT_NE(short1->find("E:\\ 需要约 301 MB 可用空间，当前只有 299 MB"), std::string::npos) << *short1;
  EXPECT_EQ(short1->find("C:\\"), std::string::npos);
  // Exactly enough is enough; the same drive named in another case is the same drive.
  EXPECT_FALSE(spaceShortage(300 * mb, 0, DiskSpace{"c:\\", 600 * mb}, DiskSpace{"C:\\", 600 * mb}));
  // On one drive the download and the install add up, 300 + 300 = 600 MB, so a single byte less is
  // a shortage. Taken as two drives, each would need only 300 MB and this would pass.
  EXPECT_TRUE(spaceShortage(300 * mb, 0, DiskSpace{"c:\\", 600 * mb - 1}, DiskSpace{"C:\\", 600 * mb - 1}));
}

// A continued download needs room only for what it lacks; the install is checked on the drive
// Windows installs apps to, and not at all when Windows does not say which.
TEST(InstallChecks, RoomCountsTheBytesOnDiskAndTheAppVolume) {
  const int64_t mb = 1048576;
  // Each row is a 300 MB package. The temporary drive needs 300 MB less onDisk, the app drive the
  // full 300 MB, and a shared drive the sum: with 250 MB there, 50 + 300 = 350 MB, so 360 MB free
  // is enough and 340 MB is not.
  const struct {
    const char* name;
    int64_t onDisk;
    std::optional<DiskSpace> temp, apps;
    std::vector<std::string> inText;  // empty: it fits
  } rows[] = {
      {"resumed, 250 of 300 MB there, one drive", 250 * mb, DiskSpace{"C:\\", 360 * mb}, DiskSpace{"C:\\", 360 * mb}, {}},
      {"resumed, one drive too full for the rest and the install", 250 * mb, DiskSpace{"C:\\", 340 * mb},
       DiskSpace{"C:\\", 340 * mb}, {"磁盘 C:\\ 需要约 350 MB 可用空间，当前只有 340 MB"}},
      {"resumed, only the rest fits in the temporary folder", 250 * mb, DiskSpace{"D:\\", 60 * mb},
       DiskSpace{"E:\\", 9000 * mb}, {}},
      {"resumed, the rest does not fit either", 250 * mb, DiskSpace{"D:\\", 40 * mb}, DiskSpace{"E:\\", 9000 * mb},
       {"临时文件夹所在的磁盘 D:\\ 需要约 50 MB"}},
      {"more on disk than the file is: nothing to fetch", 400 * mb, DiskSpace{"D:\\", 0}, DiskSpace{"E:\\", 9000 * mb}, {}},
      {"apps moved to a full E:, the system drive has room", 0, DiskSpace{"C:\\", 9000 * mb}, DiskSpace{"E:\\", 100 * mb},
       {"Windows 安装应用的磁盘 E:\\ 需要约 300 MB 可用空间，当前只有 100 MB"}},
      {"both short", 0, DiskSpace{"D:\\", 12 * mb}, DiskSpace{"E:\\", 299 * mb},
       {"D:\\ 需要约 300 MB", "E:\\ 需要约 300 MB 可用空间，当前只有 299 MB"}},
      {"Windows does not say where apps go: the download alone", 0, DiskSpace{"C:\\", 300 * mb}, std::nullopt, {}},
      {"Windows does not say, the download does not fit", 0, DiskSpace{"C:\\", 299 * mb}, std::nullopt,
       {"临时文件夹所在的磁盘 C:\\ 需要约 300 MB"}},
      {"the temporary folder's drive unknown: the install alone", 0, std::nullopt, DiskSpace{"C:\\", 299 * mb},
       {"Windows 安装应用的磁盘 C:\\ 需要约 300 MB"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<std::string> text = spaceShortage(300 * mb, r.onDisk, r.temp, r.apps);
    EXPECT_EQ(text.has_value(), !r.inText.empty()) << text.value_or("");
    // With two drives short, both fragments must be in the one message.
    for (const std::string& part : r.inText) EXPECT_NE(text.value_or("").find(part), std::string::npos) << *text;
  }
}

}  // namespace
}  // namespace tw
