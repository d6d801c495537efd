#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "ui/text_wrap.h"

namespace tw {
namespace {

std::string withoutLineFeeds(std::string s) {
  std::erase(s, '\n');
  return s;
}

TEST(BreakLongRunsTest, OnlyRunsWiderThanTheLimitGetLineFeeds) {
  // One unit per code point, except "W", which is five units wide.
  const TextWidth width = [](std::string_view s) {
    int w = 0;
    for (char32_t c : decodeUtf8(s)) w += c == U'W' ? 5 : 1;
    return w;
  };
  struct Case {
    const char* name;
    std::string text;
    int max;
    std::string want;
  };
  const Case cases[] = {
      {"short words and CJK text stay as they are", "检测到 ChatGPT 正在运行，请先关闭它然后再继续安装。\n好", 10,
       "检测到 ChatGPT 正在运行，请先关闭它然后再继续安装。\n好"},
      {"runs that just fit, separated by space and line feed", "aaaaaaaa\tbbbbbbbb\ncccccccc dddddddd", 8,
       "aaaaaaaa\tbbbbbbbb\ncccccccc dddddddd"},
      {"a token is cut where the width runs out", "x: 0123456789abcdefghijklmnop", 10,
       "x: 0123456789\nabcdefghij\nklmnop"},
      {"a URL breaks after a separator in the second half of a piece", "https://relay.example/v1/models", 16,
       "https://relay.\nexample/v1/\nmodels"},
      {"a run between CJK characters", "密钥qm-0123456789abcdef无效", 8, "密钥qm-01234\n56789abc\ndef无效"},
      {"a character wider than the limit gets a line of its own", "WWW", 3, "W\nW\nW"},
      {"widths are measured, not counted", "aWaWaWa", 7, "aWa\nWa\nWa"},
      {"characters outside the BMP are never split", "😀😀😀😀😀", 2, "😀😀\n😀😀\n😀"},
      {"invalid bytes pass through unchanged", "ab\xFF" "cd", 2, "ab\n\xFF" "c\nd"},
      {"CRLF line ends", "0123456789\r\n0123456789", 10, "0123456789\r\n0123456789"},
      {"empty text", "", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = breakLongRuns(c.text, c.max, width);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(withoutLineFeeds(got), withoutLineFeeds(c.text));
  }
}

TEST(BreakLongRunsTest, EveryLineOfALongTokenFits) {
  // A 512-character cut response body: no line may be wider than the limit, and few are narrow.
  std::string token;
  for (int i = 0; i < 512; ++i) token += "0123456789abcdef{}\":,"[i % 21];
  const TextWidth width = [](std::string_view s) { return static_cast<int>(s.size()) * 7; };
  const std::string got = breakLongRuns("返回内容：" + token, 480, width);
  EXPECT_EQ(withoutLineFeeds(got), "返回内容：" + token);
  size_t lines = 0, start = 0;
  for (size_t nl; (nl = got.find('\n', start)) != std::string::npos || start < got.size(); start = nl + 1) {
    if (nl == std::string::npos) nl = got.size();
    EXPECT_LE(width(std::string_view(got).substr(start, nl - start)), 480 + width("返回内容："));
    ++lines;
  }
  EXPECT_LE(lines, 512u * 7 / 480 * 2 + 1) << got;  // a separator break never takes more than half a line
  EXPECT_GE(lines, 512u * 7 / 480 + 1);
}

}  // namespace
}  // namespace tw
