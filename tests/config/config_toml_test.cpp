#include <gtest/gtest.h>

#include <string>

#include "config/config_toml.h"

namespace tw {
namespace {

const std::string kBase = "https://relay.test/v1";
const std::string kHeader =
    "model_provider = \"quillmarsh\"\n"
    "model = \"gpt-5.6-terra\"\n"
    "auth_credentials_store_mode = \"file\"\n";
// The empty line that opens the appended table, the table and its four lines.
const std::string kTable =
    "\n"
    "[model_providers.quillmarsh]\n"
    "name = \"Custom\"\n"
    "base_url = \"https://relay.test/v1\"\n"
    "wire_api = \"responses\"\n"
    "requires_openai_auth = true\n";

TEST(ConfigTomlTest, DefaultTextIsNineLinesSelectingTheRelay) {
  EXPECT_EQ(defaultConfigTOML(kBase), kHeader + kTable);
  EXPECT_EQ(defaultConfigTOML(kBase).size(), 202 + kBase.size());
  EXPECT_EQ(defaultConfigTOML("http://127.0.0.1:8080/v1").size(), 202 + 24u);
}

TEST(ConfigTomlTest, MergeTable) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"empty file: three empty lines before the table", "", kHeader + "\n\n" + kTable},
      {"only managed keys, no final LF", "model_provider = \"openai\"\nmodel = \"o3\"", kHeader + "\n" + kTable},
      {"only managed keys, final LF", "model_provider = \"openai\"\nmodel = \"o3\"\n", kHeader + "\n\n" + kTable},
      {"no table header", "# mine\napproval_policy = \"never\"\nmodel = \"o3\"\n",
       kHeader + "# mine\napproval_policy = \"never\"\n\n\n" + kTable},
      {"comment, model_provider, model=, other key, table with its own model",
       "# comment\nmodel_provider = \"openai\"\nmodel=\"o3\"\nsandbox_mode = \"workspace-write\"\n\n"
       "[profiles.fast]\nmodel = \"gpt-4.1\"\n",
       kHeader + "# comment\nsandbox_mode = \"workspace-write\"\n\n[profiles.fast]\nmodel = \"gpt-4.1\"\n" + kTable},
      {"starts with a table header, no final LF", "[mcp_servers.x]\ncommand = \"npx\"",
       kHeader + "[mcp_servers.x]\ncommand = \"npx\"\n" + kTable},
      {"CR LF: copied lines keep CR, managed key with CR dropped",
       "model = \"o3\"\r\nfoo = 1\r\n[t]\r\nmodel = \"x\"\r\n",
       kHeader + "foo = 1\r\n[t]\r\nmodel = \"x\"\r\n" + kTable},
      {"indented (Unicode space) keys drop; longer keys, comments and a bare word stay",
       "  model = 1\n\u3000model_provider=\"x\"\nmodel_reasoning_effort = \"high\"\n# model = \"o3\"\nmodel\n",
       kHeader + "model_reasoning_effort = \"high\"\n# model = \"o3\"\nmodel\n\n\n" + kTable},
      {"a managed key followed by a tab counts", "model\t= \"o3\"\nfoo = 1\n", kHeader + "foo = 1\n\n\n" + kTable},
      {"quoted managed keys count, a longer quoted key does not",
       "\"model\" = \"o3\"\n'model_provider' = \"x\"\n\"auth_credentials_store_mode\"=\"keyring\"\n\"model_x\" = 1\n",
       kHeader + "\"model_x\" = 1\n\n\n" + kTable},
      {"leading byte-order mark dropped", "\xEF\xBB\xBFmodel = \"o3\"\nfoo = 1\n", kHeader + "foo = 1\n\n\n" + kTable},
      {"byte-order mark before a table header", "\xEF\xBB\xBF[t]\nx = 1", kHeader + "[t]\nx = 1\n" + kTable},
      {"byte-order mark in mid-file is only text", "a = 1\n\xEF\xBB\xBF", kHeader + "a = 1\n\xEF\xBB\xBF\n\n" + kTable},
  };
  for (const Case& c : cases) EXPECT_EQ(mergeConfigTOML(c.in, kBase), c.out) << c.name;
}

TEST(ConfigTomlTest, MarkerDecidesWhetherAFileIsOurs) {
  struct Case {
    std::string content;
    bool ours;
  } cases[] = {
      {"model_provider = \"other\"\n# [model_providers.quillmarsh] comes later\n", true},
      {"x = \"[model_providers.quillmarsh]\"", true},
      {"[Model_Providers.quillmarsh]\n", false},
      {"[model_providers.quillmarsh ]\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hasConfigMarker(c.content), c.ours) << c.content;
  // A merged file is ours, so a second run leaves it alone.
  EXPECT_TRUE(hasConfigMarker(mergeConfigTOML("foo = 1\n", kBase)));
  EXPECT_TRUE(hasConfigMarker(defaultConfigTOML(kBase)));
}

}  // namespace
}  // namespace tw
