#include "base/package_family.h"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

// What the logon program accepts as the family to ask Windows about, in both spellings it meets.
TEST(PackageFamilyName, FormTable) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"OpenAI.Codex_2p2nqsd0c76g0", true},
      {"Ab-1_0123456789abc", true},                 // shortest name part: 3 characters
      {"Ab_0123456789abc", false},                  // 2 characters
      {"OpenAI.Codex_2p2nqsd0c76g", false},         // 12-character publisher id
      {"OpenAI.Codex_2p2nqsd0c76g00", false},       // 14
      {"OpenAI.Codex_2P2NQSD0C76G0", false},        // the id is lower case
      {"OpenAI Codex_2p2nqsd0c76g0", false},        // a blank
      {"OpenAI_Codex_2p2nqsd0c76g0", false},        // a second underscore
      {"OpenAI.Codex_2p2nqsd0c76g0 /x", false},     // anything after it
      {"'OpenAI.Codex_2p2nqsd0c76g0'", false},
      {"", false},
      {"_2p2nqsd0c76g0", false},
      {"OpenAI.Codex-2p2nqsd0c76g0", false},        // no underscore
  };
  std::string fifty(50, 'a');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string s = c.text;
    EXPECT_EQ(isPackageFamilyName(s.data(), s.size()), c.ok);
    const std::wstring w(s.begin(), s.end());
    EXPECT_EQ(isPackageFamilyName(w.data(), w.size()), c.ok);
  }
  const std::string longest = fifty + "_0123456789abc", tooLong = fifty + "a_0123456789abc";
  EXPECT_TRUE(isPackageFamilyName(longest.data(), longest.size()));
  EXPECT_FALSE(isPackageFamilyName(tooLong.data(), tooLong.size()));
}

}  // namespace
}  // namespace tw
