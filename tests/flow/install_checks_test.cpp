#include "flow/install_checks.h"

#include <gtest/gtest.h>

#include "../template/zip_builder.h"

namespace tw {
namespace {

TEST(InstallChecks, ManifestIsReadFromThePackageArchive) {
  const std::string xml =
      "<?xml version='1.0' encoding='utf-8'?>\r\n<Package xmlns='http://schemas.microsoft.com/appx/manifest/foundation/"
      "windows10' xmlns:uap='http://schemas.microsoft.com/appx/manifest/uap/windows10'>\r\n  <Identity\r\n    "
      "Name='OpenAI.Codex' Publisher='CN=OpenAI' Version='26.1.0.0' ProcessorArchitecture='ARM64' />\r\n  "
      "<Dependencies>\r\n    <TargetDeviceFamily Name='Windows.Universal' MinVersion='10.0.17763.0' "
      "MaxVersionTested='10.0.22621.0'/>\r\n    <uap:TargetDeviceFamily Name=\"Windows.Desktop\" "
      "MinVersion=\"10.0.19041.0\"/>\r\n  </Dependencies>\r\n</Package>\r\n";
  const std::vector<unsigned char> msix =
      testing::buildZip({{"Assets/icon.png", std::string(5000, 'x')}, {"AppxManifest.xml", xml}, {"[Content_Types].xml", "<Types/>"}});
  Result<std::string> read = readPackageManifest(msix);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, xml);
  Result<PackageRequirements> needs = parsePackageManifest(*read);
  ASSERT_TRUE(needs);
  EXPECT_EQ(needs->architecture, "arm64");
  EXPECT_EQ(needs->families, (std::vector<std::pair<std::string, std::string>>{{"Windows.Universal", "10.0.17763.0"},
                                                                               {"Windows.Desktop", "10.0.19041.0"}}));
  // Either family that fits the running Windows is enough.
  EXPECT_EQ(packageUnfitReason(*needs, {10, 0, 18363}, true), std::nullopt);
  EXPECT_NE(packageUnfitReason(*needs, {10, 0, 17134}, true), std::nullopt);
  EXPECT_NE(packageUnfitReason(*needs, {10, 0, 22631}, false), std::nullopt);  // ARM64 package, x64 machine
  // A Windows before 10 is named by its number alone.
  PackageRequirements neutral{"neutral", {{"Windows.Desktop", "10.0.17763.0"}}};
  EXPECT_EQ(packageUnfitReason(neutral, {6, 1, 7601}, false),
            "ChatGPT 需要 Windows 10（版本号 10.0.17763）或更新的系统，这台电脑是 Windows（版本号 6.1.7601）。"
            "请通过「设置 → Windows 更新」升级系统后重新运行本工具。");

  const std::vector<unsigned char> bundle = testing::buildZip({{"AppxMetadata/AppxBundleManifest.xml", "<Bundle/>"}});
  EXPECT_FALSE(readPackageManifest(bundle));
  const std::vector<unsigned char> junk(4096, 0x5A);
  EXPECT_FALSE(readPackageManifest(junk));
  EXPECT_FALSE(parsePackageManifest("<html>not a manifest</html>"));
}

TEST(InstallChecks, RoomFiguresRoundTheNeedUpAndTheFreeSpaceDown) {
  const int64_t mb = 1048576;
  // 300 MB and one byte need 301 MB; 299.9 MB free is 299 MB.
  const auto short1 = spaceShortage(300 * mb + 1, DiskSpace{"E:\\", 299 * mb + mb / 2}, DiskSpace{"C:\\", 9000 * mb});
  ASSERT_TRUE(short1);
  EXPECT_NE(short1->find("E:\\ 需要约 301 MB 可用空间，当前只有 299 MB"), std::string::npos) << *short1;
  EXPECT_EQ(short1->find("系统盘"), std::string::npos);
  // Exactly enough is enough; the same drive named in another case is the same drive.
  EXPECT_FALSE(spaceShortage(300 * mb, DiskSpace{"c:\\", 600 * mb}, DiskSpace{"C:\\", 600 * mb}));
  EXPECT_TRUE(spaceShortage(300 * mb, DiskSpace{"c:\\", 600 * mb - 1}, DiskSpace{"C:\\", 600 * mb - 1}));
  EXPECT_FALSE(spaceShortage(300 * mb, std::nullopt, DiskSpace{"C:\\", 0}));
}

}  // namespace
}  // namespace tw
