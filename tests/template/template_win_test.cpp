// The template code against real Windows file semantics (under Wine in this build): a file
// held by another process, the in-place write's errors, and a profile that another process creates.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>

#include "base/fs_path.h"
#include "base/file_io.h"
#include "base/text.h"
#include "support/test_files.h"
#include "template/first_launch.h"
#include "template/inject.h"
#include "template/profile.h"
#include "template/zip.h"
#include "zip_builder.h"

namespace tw {
namespace {

using testing::ProfileHome;
using testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// Base's wait for a held file on a virtual clock: each pause moves the clock on, is recorded and
// may act (a holder letting go); chosen errors through `fault`.
struct VirtualWait {
  Clock::time_point now{};
  std::vector<std::chrono::milliseconds> pauses;
  std::function<void()> onPause;
  std::function<unsigned long(const FileStepCall&)> fault;
  VirtualWait() {
    FileSeam seam;
    seam.now = [this] { return now; };
    seam.sleep = [this](std::chrono::milliseconds d) {
      now += d;
      pauses.push_back(d);
      if (onPause) onPause();
    };
    seam.fault = [this](const FileStepCall& call) -> unsigned long { return fault ? fault(call) : 0; };
    setFileSeamForTesting(std::move(seam));
  }
  ~VirtualWait() { setFileSeamForTesting({}); }
  VirtualWait(const VirtualWait&) = delete;
  VirtualWait& operator=(const VirtualWait&) = delete;
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - Clock::time_point{});
  }
};

// Another process holds Default\Preferences open without sharing (a lingering process of the
// app): held for good, the file is listed after base's patience and the rest are written; let go
// during the wait, the file gets the template's bytes.
TEST(TemplateWinTest, AFileHeldByAnotherProcessIsWaitedForThenWrittenOrListed) {
  auto zip = openZip(embedded::templateArchive());
  ASSERT_TRUE(zip);
  std::string preferences;
  for (const auto& entry : zip->entries)
    if (normalizeZipName(entry.name) == "Default/Preferences") {
      auto bytes = readZipEntry(*zip, entry);
      ASSERT_TRUE(bytes);
      preferences.assign(bytes->begin(), bytes->end());
    }
  ASSERT_FALSE(preferences.empty()) << "the template carries Default/Preferences";

  for (const bool letGo : {false, true}) {
    SCOPED_TRACE(letGo ? "let go during the third pause" : "held for good");
    ProfileHome home;
    const auto locked = home.first / "Default" / "Preferences";
    testing::writeFile(locked, "the app's own copy");
    const auto release = home.tmp / "release";
    HANDLE helper = startHelper({L"hold", locked.native(), (home.tmp / "ready").native(), release.native()});
    ASSERT_NE(helper, nullptr);
    ASSERT_TRUE(waitForFile(home.tmp / "ready", 60s)) << "the helper never took the file";

    VirtualWait wait;
    bool exited = false;
    if (letGo) {
      wait.onPause = [&] {
        if (wait.pauses.size() != 3) return;
        testing::writeFile(release, "");
        exited = WaitForSingleObject(helper, 30000) == WAIT_OBJECT_0;
      };
    }
    const Status err = injectTemplate(embedded::templateArchive(), codexProfileDir());
    testing::writeFile(release, "");
    EXPECT_EQ(WaitForSingleObject(helper, 30000), WAIT_OBJECT_0);
    CloseHandle(helper);
    EXPECT_TRUE(err.ok()) << err->message;

    const std::string lockedText = pathToUtf8(locked);
    if (letGo) {
      EXPECT_TRUE(exited) << "the helper did not let go when told";
      EXPECT_EQ(wait.pauses.size(), 3u) << "the holder was not met, or met again after it let go";
      EXPECT_EQ(testing::readFile(locked), preferences);
      const auto lines = home.tmp.logLines();
      ASSERT_EQ(lines.size(), 1u) << "nothing is listed as failed";
      EXPECT_TRUE(lines[0].starts_with("文件被其他程序占用，等待 ")) << lines[0];
      EXPECT_TRUE(lines[0].ends_with(" 毫秒后完成：write " + lockedText)) << lines[0];
    } else {
      EXPECT_GE(wait.elapsed(), fileBusyPatience);
      EXPECT_LT(wait.elapsed(), fileBusyPatience + 1500ms) << "only the held file is waited for, once";
      EXPECT_TRUE(std::is_sorted(wait.pauses.begin(), wait.pauses.end())) << "the pauses grow";
      EXPECT_EQ(testing::readFile(locked), "the app's own copy");
      EXPECT_EQ(home.tmp.logLines(),
                (std::vector<std::string>{"模板注入：1 个文件写入失败（其余已写入）", "  失败：Default/Preferences"}));
    }

    int written = 0;
    for (const auto& entry : zip->entries) {
      const std::string name = normalizeZipName(entry.name);
      if (name == "Default/Preferences" || isZipDirectory(entry)) continue;
      auto want = readZipEntry(*zip, entry);
      ASSERT_TRUE(want);
      written += testing::readFile(home.first / replaceAll(name, "/", "\\")) == std::string(want->begin(), want->end());
    }
    EXPECT_EQ(written, int(zip->entries.size()) - 1);
    EXPECT_TRUE(verifyChineseTemplate().ok());
  }
}

// The in-place write's own steps: which errors are waited for, and what the user's log and the
// error say. The files' attributes are real; the errors are chosen.
TEST(TemplateWinTest, TheInPlaceWriteWaitsOnlyForErrorsThatPass) {
  constexpr int waitedOut = -1;
  struct Case {
    const char* what;
    DWORD attributes;  // of the existing file
    FileStep step;
    std::vector<unsigned long> codes;  // answered to the step's calls in turn; then it runs
    bool forever;                      // the last code stays
    const char* errorOp;               // nullptr: written
    unsigned long errorCode;
    int pauses;  // or waitedOut
  };
  const Case cases[] = {
      {"sharing violation x3 on the open", FILE_ATTRIBUTE_NORMAL, FileStep::Open,
       {ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION}, false, nullptr, 0, 3},
      {"access denied on a plain file once (a pending delete)", FILE_ATTRIBUTE_NORMAL, FileStep::Open,
       {ERROR_ACCESS_DENIED}, false, nullptr, 0, 1},
      {"a lock on the file while it is written, for ever", FILE_ATTRIBUTE_NORMAL, FileStep::Write,
       {ERROR_LOCK_VIOLATION}, true, "write", ERROR_LOCK_VIOLATION, waitedOut},
      {"a full disk is not waited for", FILE_ATTRIBUTE_NORMAL, FileStep::Write, {ERROR_DISK_FULL}, true, "write",
       ERROR_DISK_FULL, 0},
      // Wine run as root opens a read-only file for writing: the refusal comes from the seam.
      {"access denied on a read-only file is not waited for", FILE_ATTRIBUTE_READONLY, FileStep::Open,
       {ERROR_ACCESS_DENIED}, true, "open", ERROR_ACCESS_DENIED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const auto file = tmp / "Local State";
    const std::string path = pathToUtf8(file);
    testing::writeFile(file, "the app's own, longer copy");
    if (!SetFileAttributesW(file.c_str(), c.attributes)) {
      ADD_FAILURE() << "SetFileAttributesW: " << windowsErrorText(GetLastError());
      continue;
    }
    VirtualWait wait;
    size_t calls = 0;
    wait.fault = [&](const FileStepCall& call) -> unsigned long {
      if (call.step != c.step || call.path != path || c.codes.empty()) return 0;
      const size_t i = calls++;
      return i < c.codes.size() ? c.codes[i] : (c.forever ? c.codes.back() : 0);
    };
    const Status err = writeFileInPlace(path, "{}");
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (c.errorOp && err.ok()) {
      ADD_FAILURE() << "written";
    } else if (c.errorOp) {
      EXPECT_EQ(err->message, std::string(c.errorOp) + " " + path + ": " + windowsErrorText(c.errorCode));
    } else {
      EXPECT_TRUE(err.ok()) << err->message;
      EXPECT_EQ(testing::readFile(file), "{}");
    }
    if (c.pauses == waitedOut) {
      EXPECT_GE(wait.elapsed(), fileBusyPatience);
      EXPECT_LT(wait.elapsed(), fileBusyPatience + 1500ms);
      EXPECT_TRUE(std::is_sorted(wait.pauses.begin(), wait.pauses.end())) << "the pauses grow";
    } else {
      EXPECT_EQ(wait.pauses.size(), static_cast<size_t>(c.pauses));
    }
    const auto lines = tmp.logLines();
    if (!c.errorOp && c.pauses > 0) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].ends_with("毫秒后完成：write " + path)) << lines[0];
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{});
    }
  }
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
  ASSERT_TRUE(createDirectories(pathToUtf8(profile)).ok());
  const std::string log(4194304 - 16, 'l');
  const auto data = testing::buildZip({{"Default/Local Storage/leveldb/000003.log", log},
                                       {"Default\\Local Storage\\leveldb\\CURRENT", "MANIFEST-000001\n"}});
  ASSERT_TRUE(injectTemplate(data, pathToUtf8(profile)).ok());
  EXPECT_TRUE(tmp.logLines().empty());
  EXPECT_TRUE(statPath(pathToUtf8(profile / "Default" / "Local Storage" / "leveldb" / "CURRENT")).ok());
  EXPECT_TRUE(verifyTemplate(pathToUtf8(profile)).ok());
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
