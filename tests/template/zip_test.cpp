#include <gtest/gtest.h>

#include "template/zip.h"
#include "zip_builder.h"

namespace tw {
namespace {

using testing::buildZip;
using testing::TestEntry;

std::string asText(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

TEST(ZipTest, ReadsStoredAndDeflatedEntriesInCentralDirectoryOrder) {
  const std::string big(300000, 'x');
  const auto data = buildZip({{"z-last-name-first.txt", "hello", false},
                              {"a/deflated.bin", big + "tail", true},
                              {"empty", "", true},
                              {"stored-empty", "", false}});
  auto zip = openZip(data);
  ASSERT_TRUE(zip) << zip.error().message;
  ASSERT_EQ(zip->entries.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"z-last-name-first.txt", "hello"}, {"a/deflated.bin", big + "tail"}, {"empty", ""}, {"stored-empty", ""}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(zip->entries[i].name, want[i].first);
    auto bytes = readZipEntry(*zip, zip->entries[i]);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(asText(*bytes), want[i].second) << want[i].first;
  }
}

TEST(ZipTest, ChecksumAndSizeMismatchesAreReadFailures) {
  struct Case {
    const char* what;
    TestEntry entry;
    const char* error;
  };
  const std::string text = "the quick brown fox jumps over the lazy dog, again and again and again";
  const Case cases[] = {
      {"deflated, bad checksum", {"e", text, true, 3 << 8, 0, true}, "zip: checksum error in e"},
      {"stored, bad checksum", {"e", text, false, 3 << 8, 0, true}, "zip: checksum error in e"},
      {"deflated, declared too small", {"e", text, true, 3 << 8, 0, false, -1}, "zip: size mismatch in e"},
      {"deflated, declared too large", {"e", text, true, 3 << 8, 0, false, +1}, "zip: size mismatch in e"},
      {"stored, declared too large", {"e", text, false, 3 << 8, 0, false, +1}, "zip: size mismatch in e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto data = buildZip({{"good", "fine"}, c.entry});
    auto zip = openZip(data);
    if (!zip) {
      ADD_FAILURE() << "not opened: " << zip.error().message;
      continue;
    }
    EXPECT_TRUE(readZipEntry(*zip, zip->entries[0]));
    auto bytes = readZipEntry(*zip, zip->entries[1]);
    if (bytes) {
      ADD_FAILURE() << "read without an error";
      continue;
    }
    EXPECT_EQ(bytes.error().message, c.error);
  }
}

TEST(ZipTest, DamagedArchivesAreRefusedWithoutReadingPastTheData) {
  EXPECT_EQ(openZip({}).error().message, "zip: not a valid zip file");
  const std::string notZip = "this is not an archive at all, just text that goes on for a while";
  EXPECT_FALSE(openZip(std::span(reinterpret_cast<const unsigned char*>(notZip.data()), notZip.size())));

  auto data = buildZip({{"a", std::string(5000, 'a') + "b"}, {"b", "second"}});
  // Every cut that loses the end record or the directory is refused; none may crash.
  for (size_t cut = 0; cut < data.size(); cut += 7)
    EXPECT_FALSE(openZip(std::span(data).first(cut))) << "cut at " << cut;

  // Compressed bytes damaged in place: reported for that entry, the other still reads.
  auto zip = openZip(data);
  ASSERT_TRUE(zip);
  data[30 + 1 + 3] ^= 0xFF;
  data[30 + 1 + 4] ^= 0xFF;
  EXPECT_FALSE(readZipEntry(*zip, zip->entries[0]));
  EXPECT_TRUE(readZipEntry(*zip, zip->entries[1]));
}

TEST(ZipTest, DirectoriesByStoredModeOrTrailingSeparator) {
  struct Case {
    const char* name;
    uint16_t madeBy;
    uint32_t attrs;
    bool directory;
  };
  const Case cases[] = {
      {"dir/", 3 << 8, 0100644u << 16, true},     // trailing slash wins over a file mode
      {"dir\\", 0, 0, true},                      // trailing backslash
      {"unixdir", 3 << 8, 040755u << 16, true},   // Unix mode
      {"macdir", 19 << 8, 040755u << 16, true},   // macOS creator, Unix mode
      {"dosdir", 0, 0x10, true},                  // MS-DOS directory attribute
      {"ntfsdir", 11 << 8, 0x10, true},
      {"file", 3 << 8, 0100644u << 16, false},
      {"dosfile", 0, 0x20, false},                // archive bit only
      {"odd", 3 << 8, 0x10, false},               // DOS bit means nothing for a Unix creator
  };
  for (const auto& c : cases) {
    ZipEntry e;
    e.name = c.name;
    e.versionMadeBy = c.madeBy;
    e.externalAttributes = c.attrs;
    EXPECT_EQ(isZipDirectory(e), c.directory) << c.name;
  }
}

TEST(ZipTest, NamesAreNormalisedAndCheckedForEscapes) {
  EXPECT_EQ(normalizeZipName("Default\\Local Storage\\leveldb\\CURRENT"), "Default/Local Storage/leveldb/CURRENT");
  EXPECT_EQ(normalizeZipName("a/b\\"), "a/b/");
  const std::pair<const char*, bool> cases[] = {
      {"Default/Preferences", true}, {"a/..b/c", true},  {"..a", true},       {"a/./b", true},
      {"ab:c", true} /* not a drive letter */,
      {"../x", false},               {"a/../b", false},  {"a/..", false},     {"..", false},
      {"/etc/passwd", false},        {"//server/share/x", false},             {"C:/Windows/x", false},
      {"c:x", false},
  };
  for (const auto& [name, contained] : cases) EXPECT_EQ(isContainedZipName(name), contained) << name;
}

}  // namespace
}  // namespace tw
