#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.h"

namespace tw {
namespace {

TEST(TextTest, TrimRemovesUnicodeSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  qm-abc \t\r\n", "qm-abc"},
      {"\u3000\u00a0qm-a b\u2003", "qm-a b"},
      {"\r\n", ""},
      {"", ""},
      {"\xff x \xff", "\xff x \xff"},  // invalid bytes are not space and stay
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

TEST(TextTest, Utf16RoundTripAndReplacement) {
  EXPECT_EQ(utf16ToUtf8(utf8ToUtf16("张三 O’Neil \U0001F600")), "张三 O’Neil \U0001F600");
  EXPECT_EQ(utf8ToUtf16("\U0001F600").size(), 2u);
  EXPECT_EQ(sanitizeUtf8("a\xc3(b"), "a\xEF\xBF\xBD(b");
  EXPECT_EQ(sanitizeUtf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // encoded surrogate
}

TEST(TextTest, SplitAtKeepsEveryPieceInOrder) {
  const struct {
    const char* text;
    std::vector<std::string_view> pieces;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a;b;c", {"a", "b", "c"}},
      {";a;", {"", "a", ""}},
      {";;", {"", "", ""}},
      {"张三;O'Neil", {"张三", "O'Neil"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(splitAt(c.text, ';'), c.pieces);
  }
}

// The entry's install date and the kept copies' names: digits only, the whole form, no padding.
TEST(TextTest, LocalTimeTextFillsTheWholeForm) {
  const std::string day = localTimeText("%Y%m%d");
  ASSERT_EQ(day.size(), 8u) << day;
  EXPECT_TRUE(std::all_of(day.begin(), day.end(), [](char c) { return c >= '0' && c <= '9'; })) << day;
  EXPECT_GE(day, "20260101");
  const std::string stamp = localTimeText("%Y%m%d-%H%M%S");
  ASSERT_EQ(stamp.size(), 15u) << stamp;
  EXPECT_EQ(stamp[8], '-');
}

}  // namespace
}  // namespace tw
