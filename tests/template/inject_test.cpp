#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/file_io.h"
#include "base/fs_path.h"
#include "base/text.h"
#include "support/test_files.h"
#include "template/inject.h"
#include "template/zip.h"
#include "zip_builder.h"

namespace tw {
namespace {

using testing::buildZip;
using testing::readFile;
using testing::TempDir;
using testing::TestEntry;
using testing::writeFile;

namespace fs = std::filesystem;

// Records the pauses of base's wait for a held file on a virtual clock instead of taking them
// (on POSIX nothing is waited for, and the list stays empty).
struct Pauses {
  std::vector<int> ms;
  std::chrono::steady_clock::time_point now{};
  Pauses() {
    FileSeam seam;
    seam.now = [this] { return now; };
    seam.sleep = [this](std::chrono::milliseconds d) {
      now += d;
      ms.push_back(static_cast<int>(d.count()));
    };
    setFileSeamForTesting(std::move(seam));
  }
  ~Pauses() { setFileSeamForTesting({}); }
  Pauses(const Pauses&) = delete;
  Pauses& operator=(const Pauses&) = delete;
};

std::map<std::string, std::string> filesUnder(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      files[replaceAll(pathToUtf8(fs::relative(e.path(), root)), "\\", "/")] = readFile(e.path());
  return files;
}

uint64_t levelDbBytes(const fs::path& profile) {
  uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(profile / "Default" / "Local Storage" / "leveldb"))
    total += e.file_size();
  return total;
}

TEST(InjectTest, TheEmbeddedTemplateLandsWholeInAnEmptyProfile) {
  TempDir tmp;
  const auto profile = tmp / "profile";
  fs::create_directories(profile);
  Pauses pauses;
  ASSERT_TRUE(injectTemplate(embedded::templateArchive(), pathToUtf8(profile)).ok());

  auto zip = openZip(embedded::templateArchive());
  ASSERT_TRUE(zip);
  const auto files = filesUnder(profile);
  EXPECT_EQ(files.size(), size_t(std::count_if(zip->entries.begin(), zip->entries.end(),
                                                [](const ZipEntry& e) { return !isZipDirectory(e); })));
  for (const auto& entry : zip->entries) {
    if (isZipDirectory(entry)) continue;
    auto want = readZipEntry(*zip, entry);
    ASSERT_TRUE(want) << entry.name;
    const auto it = files.find(normalizeZipName(entry.name));
    ASSERT_NE(it, files.end()) << entry.name;
    EXPECT_TRUE(it->second == std::string(want->begin(), want->end())) << entry.name;
  }
  EXPECT_TRUE(pauses.ms.empty());
  EXPECT_TRUE(tmp.logLines().empty()) << "no failure line for a clean injection";
  EXPECT_TRUE(verifyTemplate(pathToUtf8(profile)).ok());
  EXPECT_GE(levelDbBytes(profile), templateLevelDbMinimum);
#ifdef TW_TEMPLATE_IS_STANDIN
  EXPECT_EQ(levelDbBytes(profile), 9125215u);
#endif
}

TEST(InjectTest, TheStandInHasTheShapeOfTheAppsProfile) {
#ifndef TW_TEMPLATE_IS_STANDIN
  GTEST_SKIP() << "a supplied snapshot is embedded (TARNWELL_TEMPLATE_ARCHIVE); the stand-in's shape does not apply";
#endif
  auto zip = openZip(embedded::templateArchive());
  ASSERT_TRUE(zip);
  size_t empty = 0, underDefault = 0;
  uint64_t total = 0, largest = 0, leveldb = 0, leveldbFiles = 0;
  for (const auto& e : zip->entries) {
    EXPECT_EQ(e.method, 8) << e.name;
    EXPECT_FALSE(isZipDirectory(e)) << e.name;
    empty += e.uncompressedSize == 0;
    underDefault += e.name.starts_with("Default/");
    total += e.uncompressedSize;
    largest = std::max(largest, e.uncompressedSize);
    const std::string_view dir = "Default/Local Storage/leveldb/";
    if (e.name.starts_with(dir) && e.name.find('/', dir.size()) == std::string::npos) {
      leveldb += e.uncompressedSize;
      ++leveldbFiles;
    }
  }
  EXPECT_EQ(zip->entries.size(), 197u);
  EXPECT_EQ(underDefault, 190u);
  EXPECT_EQ(empty, 77u);
  EXPECT_EQ(largest, 4202496u);
  EXPECT_EQ(leveldbFiles, 9u);
  EXPECT_EQ(leveldb, 9125215u);
  EXPECT_EQ(total, 16558889u);
  EXPECT_LT(embedded::templateArchive().size(), total / 2) << "content should compress like a real profile";
}

TEST(InjectTest, BackslashNamesLandLikeForwardSlashOnesAndATrailingBackslashMakesADirectory) {
  TempDir tmp;
  const auto profile = tmp / "profile";
  fs::create_directories(profile);
  const auto data = buildZip({{"Default\\Local Storage\\leveldb\\CURRENT", "MANIFEST-000001\n"},
                              {"Default/Local Storage/leveldb/LOCK", ""},
                              {"Default\\Cache\\", "", false, 0, 0}});
  Pauses pauses;
  ASSERT_TRUE(injectTemplate(data, pathToUtf8(profile)).ok());
  const auto files = filesUnder(profile);
  const std::map<std::string, std::string> want = {{"Default/Local Storage/leveldb/CURRENT", "MANIFEST-000001\n"},
                                                   {"Default/Local Storage/leveldb/LOCK", ""}};
  EXPECT_EQ(files, want);
  EXPECT_TRUE(fs::is_directory(profile / "Default" / "Cache"));
  EXPECT_TRUE(tmp.logLines().empty());
}

TEST(InjectTest, ACorruptEntryIsListedWhileTheRestAreWritten) {
  TempDir tmp;
  const auto profile = tmp / "profile";
  fs::create_directories(profile);
  writeFile(profile / "Default" / "Preferences", "the app's own, older copy");
  writeFile(profile / "Default" / "app-only file", "kept");
  const auto data = buildZip({{"Local State", "{}"},
                              {"Default\\Web Data", std::string(10000, 'w'), true, 3 << 8, 0100644u << 16, true},
                              {"Default/Preferences", "{\"intl\":\"zh-CN\"}"}});
  Pauses pauses;
  ASSERT_TRUE(injectTemplate(data, pathToUtf8(profile)).ok());
  const std::map<std::string, std::string> want = {
      {"Local State", "{}"}, {"Default/Preferences", "{\"intl\":\"zh-CN\"}"}, {"Default/app-only file", "kept"}};
  EXPECT_EQ(filesUnder(profile), want);
  EXPECT_EQ(tmp.logLines(), (std::vector<std::string>{"模板注入：1 个文件写入失败（其余已写入）", "  失败：Default/Web Data"}));
  EXPECT_TRUE(pauses.ms.empty()) << "a read failure is not retried";
}

TEST(InjectTest, AtMostTenFailedNamesAreLogged) {
  for (int failures : {10, 12}) {
    TempDir tmp;
    const auto profile = tmp / "profile";
    fs::create_directories(profile);
    std::vector<TestEntry> entries;
    std::vector<std::string> want = {"模板注入：" + std::to_string(failures) + " 个文件写入失败（其余已写入）"};
    for (int i = 0; i < failures; ++i) {
      entries.push_back({"good" + std::to_string(i), "ok"});
      entries.push_back({"bad/" + std::to_string(i), "data", true, 3 << 8, 0100644u << 16, true});
      if (i < 10) want.push_back("  失败：bad/" + std::to_string(i));
    }
    if (failures > 10) want.push_back("  ...");
    Pauses pauses;
    ASSERT_TRUE(injectTemplate(buildZip(entries), pathToUtf8(profile)).ok());
    EXPECT_EQ(tmp.logLines(), want) << failures << " failures";
    EXPECT_EQ(filesUnder(profile).size(), size_t(failures));
  }
}

TEST(InjectTest, EntriesThatWouldLeaveTheProfileAreListedAndNeverWritten) {
  TempDir tmp;
  const auto profile = tmp / "sandbox" / "profile";
  fs::create_directories(profile);
  const auto data = buildZip({{"../escaped.txt", "x"},
                              {"Default\\..\\..\\up.txt", "x"},
                              {"/abs.txt", "x"},
                              {"\\\\server\\share\\unc.txt", "x"},
                              {"C:\\drive.txt", "x"},
                              {"../outside-dir/", "", false, 0, 0},
                              {"inside.txt", "y"}});
  Pauses pauses;
  ASSERT_TRUE(injectTemplate(data, pathToUtf8(profile)).ok());
  std::vector<std::string> everything;
  for (const auto& e : fs::recursive_directory_iterator(tmp.path))
    everything.push_back(replaceAll(pathToUtf8(fs::relative(e.path(), tmp.path)), "\\", "/"));
  std::sort(everything.begin(), everything.end());
  EXPECT_EQ(everything, (std::vector<std::string>{"debug.log", "sandbox", "sandbox/profile", "sandbox/profile/inside.txt"}));
  EXPECT_EQ(tmp.logLines(),
            (std::vector<std::string>{"模板注入：6 个文件写入失败（其余已写入）", "  失败：../escaped.txt",
                                      "  失败：Default/../../up.txt", "  失败：/abs.txt", "  失败：//server/share/unc.txt",
                                      "  失败：C:/drive.txt", "  失败：../outside-dir/"}));
}

TEST(InjectTest, AMissingProfileOrAnUnreadableArchiveWritesNothing) {
  TempDir tmp;
  const auto profile = tmp / "no such profile";
  Pauses pauses;
  auto err = injectTemplate(embedded::templateArchive(), pathToUtf8(profile));
  ASSERT_TRUE(err.failed());
  EXPECT_TRUE(err->message.starts_with("Codex 配置目录不存在（profile 未生成）：stat " + pathToUtf8(profile) + ": "))
      << err->message;
  ASSERT_TRUE(err->cause);
  EXPECT_EQ(err->message, "Codex 配置目录不存在（profile 未生成）：" + err->cause->message);
  EXPECT_FALSE(fs::exists(profile));

  fs::create_directories(profile);
  const std::string junk = "PK\x03\x04 but nothing more";
  err = injectTemplate(std::span(reinterpret_cast<const unsigned char*>(junk.data()), junk.size()), pathToUtf8(profile));
  ASSERT_TRUE(err.failed());
  EXPECT_EQ(err->message, "读取内嵌模板失败：zip: not a valid zip file");
  EXPECT_TRUE(fs::is_empty(profile));
}

TEST(InjectTest, EachFileIsWrittenInPlaceOnceAndAFailureIsNotWaitedFor) {
  TempDir tmp;
  const auto profile = tmp / "profile";
  writeFile(profile / "Local State", std::string(5000, 'o'));  // longer than the new bytes: cut to them
  fs::create_directories(profile / "Default" / "Preferences");  // a directory where a file goes
  Pauses pauses;
  ASSERT_TRUE(injectTemplate(buildZip({{"Local State", "{}"}, {"Default/Preferences", "{\"intl\":\"zh-CN\"}"}}),
                             pathToUtf8(profile))
                  .ok());
  EXPECT_EQ(readFile(profile / "Local State"), "{}");
  EXPECT_TRUE(fs::is_directory(profile / "Default" / "Preferences"));
  EXPECT_EQ(tmp.logLines(), (std::vector<std::string>{"模板注入：1 个文件写入失败（其余已写入）", "  失败：Default/Preferences"}));
  EXPECT_TRUE(pauses.ms.empty()) << "a directory in the way does not go away by waiting";

  // The error names the step that failed: the open for the directory.
  const std::string dir = pathToUtf8(profile / "Default" / "Preferences");
  auto err = writeFileInPlace(dir, "bytes");
  ASSERT_TRUE(err.failed());
  EXPECT_TRUE(err->message.starts_with("open " + dir + ": ")) << err->message;
  EXPECT_GT(err->message.size(), ("open " + dir + ": ").size()) << "the system's reason follows";
  EXPECT_TRUE(pauses.ms.empty());

#ifndef _WIN32
  // Opens fine, cannot be written: the write's error, not the open's or the close's.
  err = writeFileInPlace("/dev/full", "bytes");
  ASSERT_TRUE(err.failed());
  EXPECT_TRUE(err->message.starts_with("write /dev/full: ")) << err->message;
#endif
}

TEST(InjectTest, VerificationCountsTheDirectEntriesOfTheLevelDbDirectory) {
  struct Case {
    uint64_t first, second;
    bool passes;
  };
  const Case cases[] = {{4194303, 0, false}, {4194304, 0, true}, {4194000, 304, true}, {4194000, 303, false}};
  for (const auto& c : cases) {
    const uint64_t total = c.first + c.second;
    SCOPED_TRACE(total);
    TempDir tmp;
    const auto dir = tmp / "profile/Default/Local Storage/leveldb";
    writeFile(dir / "000004.log", std::string(c.first, 'l'));
    writeFile(dir / "LOCK", std::string(c.second, 'k'));
    auto err = verifyTemplate(pathToUtf8(tmp / "profile"));
    if (c.passes) {
      EXPECT_TRUE(err.ok());
    } else if (err.ok()) {
      ADD_FAILURE() << "passed";
    } else {
      EXPECT_EQ(err->message, "leveldb 仅 " + std::to_string(total) + " 字节，远小于模板预期（可能未覆盖成功）");
    }
  }

  // Bulk below a subdirectory does not count (the subdirectory's own size is the platform's).
  TempDir tmp;
  const auto dir = tmp / "profile/Default/Local Storage/leveldb";
  writeFile(dir / "CURRENT", std::string(100, 'c'));
  writeFile(dir / "lost" / "000009.ldb", std::string(5000000, 'd'));
  auto err = verifyTemplate(pathToUtf8(tmp / "profile"));
  ASSERT_TRUE(err.failed());
  EXPECT_TRUE(err->message.ends_with(" 字节，远小于模板预期（可能未覆盖成功）")) << err->message;
}

TEST(InjectTest, VerificationReportsAMissingLevelDbDirectory) {
  TempDir tmp;
  fs::create_directories(tmp / "profile/Default/Local Storage");
  auto err = verifyTemplate(pathToUtf8(tmp / "profile"));
  ASSERT_TRUE(err.failed());
  const std::string dir = pathToUtf8(tmp / "profile" / "Default" / "Local Storage" / "leveldb");
  EXPECT_TRUE(err->message.starts_with("读取 " + dir + " 失败：open " + dir + ": ")) << err->message;
  ASSERT_TRUE(err->cause);
}

}  // namespace
}  // namespace tw
