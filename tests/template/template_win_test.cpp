// The template code against real Windows file semantics (under Wine in this build): a file
// locked by another process, and a profile that another process creates.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>

#include "base/fs_path.h"
#include "base/text.h"
#include "base/file_io.h"
#include "template/files.h"
#include "template/first_launch.h"
#include "template/inject.h"
#include "template/profile.h"
#include "template/zip.h"
#include "test_util.h"
#include "zip_builder.h"

namespace tw {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct ProfileHome {
  TempDir tmp;
  fs::path roaming = tmp / "AppData/Roaming";
  fs::path local = tmp / "AppData/Local";
  fs::path first = roaming / "Codex" / "web" / "Codex";
  fs::path second = local / "Packages" / "OpenAI.Codex_2p2nqsd0c76g0" / "LocalCache" / "Roaming" / "Codex" / "web" / "Codex";
  ProfileHome() {
    testing::setEnv("APPDATA", pathToUtf8(roaming));
    testing::setEnv("LOCALAPPDATA", pathToUtf8(local));
  }
};

// Starts template_helper.exe from beside this test program; the handle is closed by the caller.
HANDLE startHelper(const std::vector<std::wstring>& args) {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  const std::wstring exe = fs::path(std::wstring(self, n)).parent_path() / L"template_helper.exe";
  std::wstring cmd = L"\"" + exe + L"\"";
  for (const auto& a : args) cmd += L" \"" + a + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

bool waitForFile(const fs::path& p, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (fs::exists(p)) return true;
    Sleep(50);
  }
  return false;
}

TEST(TemplateWinTest, AFileHeldOpenWithoutSharingIsRetriedThenListedWhileTheRestAreWritten) {
  ProfileHome home;
  const auto locked = home.first / "Default" / "Preferences";
  testing::writeFile(locked, "the app's own copy");
  HANDLE helper = startHelper({L"hold", locked.native(), (home.tmp / "ready").native(), (home.tmp / "release").native()});
  ASSERT_NE(helper, nullptr);
  ASSERT_TRUE(waitForFile(home.tmp / "ready", 60s)) << "the helper never took the file";

  std::vector<int> pauses;
  const auto start = Clock::now();
  const Status err = injectTemplate(embedded::templateArchive(), codexProfileDir(), [&](std::chrono::milliseconds d) {
    pauses.push_back(static_cast<int>(d.count()));
    Sleep(static_cast<DWORD>(d.count()));
  });
  const auto took = Clock::now() - start;
  testing::writeFile(home.tmp / "release", "");
  EXPECT_EQ(WaitForSingleObject(helper, 30000), WAIT_OBJECT_0);
  CloseHandle(helper);

  EXPECT_FALSE(err) << err->message;
  EXPECT_EQ(pauses, (std::vector<int>{300, 600, 900, 1200}));
  EXPECT_GE(took, 3000ms);
  EXPECT_EQ(home.tmp.logLines(),
            (std::vector<std::string>{"模板注入：1 个文件写入失败（其余已写入）", "  失败：Default/Preferences"}));
  EXPECT_EQ(testing::readFile(locked), "the app's own copy");

  auto zip = openZip(embedded::templateArchive());
  ASSERT_TRUE(zip);
  int written = 0;
  for (const auto& entry : zip->entries) {
    const std::string name = normalizeZipName(entry.name);
    if (name == "Default/Preferences" || isZipDirectory(entry)) continue;
    auto want = readZipEntry(*zip, entry);
    ASSERT_TRUE(want);
    const auto path = home.first / replaceAll(name, "/", "\\");
    written += testing::readFile(path) == std::string(want->begin(), want->end());
  }
  EXPECT_EQ(written, int(zip->entries.size()) - 1);
  EXPECT_FALSE(verifyChineseTemplate());
}

TEST(TemplateWinTest, AProfileCreatedAfterFiveSecondsUnderTheSecondCandidateIsFoundAndSeeded) {
  ProfileHome home;
  HANDLE app = nullptr;
  std::vector<int> pauses;
  FirstLaunchSteps steps = firstLaunchSteps([] {},
                                            [&]() -> Status {
                                              app = startHelper({L"create-after", L"5000",
                                                                 (home.second / "Default" / "Local Storage").native()});
                                              return app ? ok : Status(makeError("cannot start the stand-in app"));
                                            });
  steps.sleep = [&](std::chrono::milliseconds d) { pauses.push_back(static_cast<int>(d.count())); };
  Clock::time_point waitStart, waitEnd;
  auto realWait = steps.waitForProfile;
  steps.waitForProfile = [&](std::chrono::milliseconds limit) {
    waitStart = Clock::now();
    const bool found = realWait(limit);
    waitEnd = Clock::now();
    return found;
  };
  runFirstLaunchTask(steps);
  ASSERT_NE(app, nullptr);
  WaitForSingleObject(app, 10000);
  CloseHandle(app);

  EXPECT_GE(waitEnd - waitStart, 4s);
  EXPECT_LE(waitEnd - waitStart, 20s);
  EXPECT_EQ(pauses, (std::vector<int>{1000, 3000, 2000}));
  EXPECT_EQ(home.tmp.logLines(),
            (std::vector<std::string>{"首次启动 Codex 以生成 profile", "profile 位置：" + pathToUtf8(home.second),
                                      "profile 已生成", "开始注入中文模板", "中文模板注入完成并已校验"}));
  EXPECT_TRUE(fs::exists(home.second / "Default" / "Local Storage" / "leveldb" / "CURRENT"));
}

TEST(TemplateWinTest, ProfilesDeeperThanMaxPathAreSeededAndChecked) {
  TempDir tmp;
  const auto profile = tmp / (std::string(120, 'd') + "/" + std::string(120, 'e') + "/Codex");
  ASSERT_GT(profile.native().size(), 260u);
  ASSERT_FALSE(createDirectories(pathToUtf8(profile)));
  const std::string log(4194304 - 16, 'l');
  const auto data = testing::buildZip({{"Default/Local Storage/leveldb/000003.log", log},
                                       {"Default\\Local Storage\\leveldb\\CURRENT", "MANIFEST-000001\n"}});
  ASSERT_FALSE(injectTemplate(data, pathToUtf8(profile), [](std::chrono::milliseconds) {}));
  EXPECT_TRUE(tmp.logLines().empty());
  EXPECT_FALSE(statPath(pathToUtf8(profile / "Default" / "Local Storage" / "leveldb" / "CURRENT")));
  EXPECT_FALSE(verifyTemplate(pathToUtf8(profile)));
}

TEST(TemplateWinTest, NoProfileWithinTheLimitListsBothCandidates) {
  ProfileHome home;
  fs::create_directories(home.first / "Default");  // a directory, but no marker in it
  const auto start = Clock::now();
  EXPECT_FALSE(waitForCodexProfile(2500ms));
  EXPECT_GE(Clock::now() - start, 2500ms);
  EXPECT_EQ(home.tmp.logLines(), (std::vector<std::string>{"以下位置均未出现 profile：", "  " + pathToUtf8(home.first),
                                                           "  " + pathToUtf8(home.second)}));
  EXPECT_NE(pathToUtf8(home.first).find("张三 O'Neil"), std::string::npos);
}

TEST(TemplateWinTest, AFailedLaunchLeavesOnlyTheTasksTwoLines) {
  ProfileHome home;
  int kills = 0;
  runFirstLaunchTask([&] { ++kills; }, [] { return Status(makeError("系统找不到指定的文件。")); });
  EXPECT_EQ(kills, 1);
  EXPECT_EQ(home.tmp.logLines(),
            (std::vector<std::string>{"首次启动 Codex 以生成 profile", "首次启动 Codex 失败：系统找不到指定的文件。"}));
  EXPECT_FALSE(fs::exists(home.first));
  EXPECT_FALSE(fs::exists(home.second));
}

}  // namespace
}  // namespace tw
