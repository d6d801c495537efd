// The look-ups shared by the template's check and the download: their error texts and what they
// report for folders, files and missing paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/file_io.h"
#include "base/fs_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tw {
namespace {

// The system's reason for a "not found" as each platform reports it.
#ifdef _WIN32
const unsigned long fileNotFound = ERROR_FILE_NOT_FOUND;
const unsigned long pathNotFound = ERROR_PATH_NOT_FOUND;
std::string reasonFor(unsigned long code) { return windowsErrorText(code); }
#else
const unsigned long fileNotFound = ENOENT;
const unsigned long pathNotFound = ENOENT;
std::string reasonFor(unsigned long code) { return std::strerror(static_cast<int>(code)); }
#endif

class FileLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          pathFromUtf8("tw-file-io-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-目录");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string at(const char* name) const { return pathToUtf8(dir / pathFromUtf8(name)); }
  void make(const char* name, size_t size) const {
    std::ofstream(dir / pathFromUtf8(name), std::ios::binary) << std::string(size, 'x');
  }

  std::filesystem::path dir;
};

TEST_F(FileLookups, ErrorsNameTheOperationThePathAndTheSystemsReason) {
  const std::string path = at("缺少.txt");
  for (const char* op : {"open", "mark sparse", "readdir"})
    EXPECT_EQ(osError(op, path, fileNotFound).message, std::string(op) + " " + path + ": " + reasonFor(fileNotFound));
  EXPECT_FALSE(reasonFor(fileNotFound).empty());
  EXPECT_NE(reasonFor(fileNotFound).back(), '\n');
}

TEST_F(FileLookups, StatPathReportsEveryKindOfEntryAndWhyAMissingOneFails) {
  make("file.bin", 3);
  std::filesystem::create_directories(dir / "sub");
  EXPECT_TRUE(statPath(at("file.bin")).ok());
  EXPECT_TRUE(statPath(at("sub")).ok());
  const Status missing = statPath(at("missing.bin"));
  ASSERT_TRUE(missing.failed());
  EXPECT_EQ(missing->message, "stat " + at("missing.bin") + ": " + reasonFor(fileNotFound));
}

TEST_F(FileLookups, ListEntrySizesGivesEachDirectEntryOnce) {
  // Sizes no folder has (Windows reports 0 for one, POSIX a block or so).
  make("a.bin", 5);
  make("b.bin", 13);
  make("数据.bin", 21);
  std::filesystem::create_directories(dir / "sub");
  make("sub/deeper.bin", 7);  // not a direct entry
  Result<std::vector<std::optional<uint64_t>>> sizes = listEntrySizes(pathToUtf8(dir));
  ASSERT_TRUE(sizes) << sizes.error().message;
  ASSERT_EQ(sizes->size(), 4u);
  for (uint64_t expected : {5u, 13u, 21u})
    EXPECT_EQ(std::count(sizes->begin(), sizes->end(), std::optional<uint64_t>(expected)), 1) << expected;
  EXPECT_EQ(std::count(sizes->begin(), sizes->end(), std::optional<uint64_t>(7)), 0);

  std::filesystem::create_directories(dir / "empty");
  Result<std::vector<std::optional<uint64_t>>> none = listEntrySizes(at("empty"));
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());

  const std::string gone = at("missing-dir");
  Result<std::vector<std::optional<uint64_t>>> missing = listEntrySizes(gone);
  ASSERT_FALSE(missing);
  // Windows may name the folder or the pattern inside it as the missing part.
  const std::string prefix = "open " + gone + ": ";
  EXPECT_TRUE(missing.error().message == prefix + reasonFor(pathNotFound) ||
              missing.error().message == prefix + reasonFor(fileNotFound))
      << missing.error().message;
}

}  // namespace
}  // namespace tw
