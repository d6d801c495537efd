#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tw
