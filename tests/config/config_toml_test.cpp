#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/config_toml.h"

namespace tw {
namespace {

const std::string kBase = "https://relay.test/v1";
const std::string kHeader =
    "model_provider = \"quillmarsh\"\n"
    "model = \"gpt-5.6-terra\"\n"
    "cli_auth_credentials_store = \"file\"\n";
// The empty line that opens the appended table, the table and its four lines.
const std::string kTable =
    "\n"
    "[model_providers.quillmarsh]\n"
    "name = \"Custom\"\n"
    "base_url = \"https://relay.test/v1\"\n"
    "wire_api = \"responses\"\n"
    "requires_openai_auth = true\n";

const std::string kForcedNote =
    "# Tarnwell 停用了下面的设置：它要求用 ChatGPT 账号登录，Codex 会因此删除中转站的 API Key 并退出登录。卸载 Tarnwell 时恢复。";
const std::string kProfileNote =
    "# Tarnwell 停用了下面的设置：当前的 Codex 不再支持顶层的 profile 设置，会拒绝读取整个文件。卸载 Tarnwell 时恢复。";

TEST(ConfigTomlTest, DefaultTextIsNineLinesSelectingTheRelay) {
  EXPECT_EQ(defaultConfigToml(kBase), kHeader + kTable);
  EXPECT_EQ(defaultConfigToml(kBase).size(), 201 + kBase.size());
  EXPECT_EQ(defaultConfigToml("http://127.0.0.1:8080/v1").size(), 201 + 24u);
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
      {"lone CR line ends split like LF ones", "model = \"o3\"\rfoo = 1\r[t]\rmodel = 2\r",
       kHeader + "foo = 1\n[t]\nmodel = 2\n" + kTable},
      {"a CR inside an LF file is no line end", "a = \"x\rmodel = 1\"\nmodel = 2\n",
       kHeader + "a = \"x\rmodel = 1\"\n\n\n" + kTable},
      {"lines in a multi-line string are the string's, even ones that look like keys or tables",
       "doc = \"\"\"\nmodel = \"in the text\"\n[not a table]\n\"\"\"\nmodel = \"o3\"\n",
       kHeader + "doc = \"\"\"\nmodel = \"in the text\"\n[not a table]\n\"\"\"\n\n\n" + kTable},
      {"a managed key's multi-line value goes with it (basic, with an escaped quote run)",
       "model = \"\"\"\no3 \\\"\"\"\n\"\"\"\nfoo = 1\n", kHeader + "foo = 1\n\n\n" + kTable},
      {"a managed key's multi-line literal, closed by a run of five quotes",
       "model = '''\n[x]\nmodel = 1'''''\nfoo = 1\n", kHeader + "foo = 1\n\n\n" + kTable},
      {"one-line strings and comments holding triple quotes open nothing",
       "a = \"\\\"\"\"\" # '''\nb = '\"\"\"'\nmodel = 1\n",
       kHeader + "a = \"\\\"\"\"\" # '''\nb = '\"\"\"'\n\n\n" + kTable},
      {"the credential store the user chose and an earlier version's name for it drop",
       "cli_auth_credentials_store = \"keyring\"\nauth_credentials_store_mode = \"file\"\n"
       "cli_auth_credentials_store_x = 1\n",
       kHeader + "cli_auth_credentials_store_x = 1\n\n\n" + kTable},
      {"a forced ChatGPT login and the legacy profile selector become comments under a note; CR stays",
       "forced_login_method = \"chatgpt\"\r\n  profile = \"fast\" # mine\r\n[profiles.fast]\r\nprofile = 1\r\n",
       kHeader + kForcedNote + "\n# forced_login_method = \"chatgpt\"\r\n" + kProfileNote +
           "\n#   profile = \"fast\" # mine\r\n[profiles.fast]\r\nprofile = 1\r\n" + kTable},
      {"a forced API login, quoted or not, and longer keys stay as they are",
       "forced_login_method = \"api\"\n\"forced_login_method\"='api'\nprofile_name = \"x\"\nprofiles.a.model = \"o3\"\n",
       kHeader + "forced_login_method = \"api\"\n\"forced_login_method\"='api'\nprofile_name = \"x\"\n"
           "profiles.a.model = \"o3\"\n\n\n" + kTable},
      {"a profile selector over lines is commented line by line",
       "profile = \"\"\"\nfast\"\"\"\nk = 1\n",
       kHeader + kProfileNote + "\n# profile = \"\"\"\n# fast\"\"\"\nk = 1\n\n\n" + kTable},
      {"an array spread over lines, its nested arrays are no table headers",
       "args = [\n  [1, 2],\n  \"]\",\n]\nmodel = \"o3\"\n[t]\n",
       kHeader + "args = [\n  [1, 2],\n  \"]\",\n]\n[t]\n" + kTable},
  };
  for (const Case& c : cases) EXPECT_EQ(mergeConfigToml(c.in, kBase), c.out) << c.name;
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
  // A merged file is the wizard's, so a second run leaves it alone.
  EXPECT_TRUE(hasConfigMarker(mergeConfigToml("foo = 1\n", kBase)));
  EXPECT_TRUE(hasConfigMarker(defaultConfigToml(kBase)));
}

TEST(ConfigTomlTest, TheRelaysTableInAnySpellingCountsAsPresent) {
  struct Case {
    const char* content;
    bool present;
  } cases[] = {
      {"[ model_providers.quillmarsh ]\nbase_url = \"x\"\n", true},
      {"[model_providers . \"quillmarsh\"]\n", true},
      {"  ['model_providers'.quillmarsh.http_headers]\n", true},
      {"model_providers.quillmarsh.base_url = \"x\"\n", true},
      {"[model_providers]\nquillmarsh = { base_url = \"x\" }\n", true},
      {"[model_providers]\n\"quillmarsh\".base_url = \"x\"\n", true},
      {"[[model_providers.quillmarsh]]\n", true},
      // Other providers, other tables, and text that only looks like it.
      {"[model_providers.quillmarsh2]\n[model_providers.other]\n", false},
      {"[model_providers]\nother = { name = \"quillmarsh\" }\n", false},
      {"[profiles.x]\nquillmarsh = 1\nmodel_providers.quillmarsh = 1\n", false},
      {"quillmarsh = { base_url = \"x\" }\n", false},
      {"doc = \"\"\"\n[ model_providers.quillmarsh ]\n\"\"\"\n", false},
      {"# [ model_providers.quillmarsh ]\n", false},
      {"[Model_Providers.quillmarsh]\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(definesRelayProvider(c.content), c.present) << c.content;
}

TEST(ConfigTomlTest, UpdateLeavesOursAloneAndNeverBreaksAValidFile) {
  // Found only by reading the TOML: the inline table holds the provider.
  EXPECT_EQ(updateConfigToml("model_providers = { quillmarsh = { base_url = \"x\" } }\n", kBase), std::nullopt);
  EXPECT_EQ(updateConfigToml("[model_providers.quillmarsh]\n", kBase), std::nullopt);
  EXPECT_EQ(updateConfigToml("foo = 1\n", kBase), mergeConfigToml("foo = 1\n", kBase));

  // An inline model_providers cannot take another table: appending the relay's would break a file that
  // Codex loads today, so the update gives no text, tells the user what to do, and leaves the
  // line of the merged text and the parser's reason for the diagnostic log.
  const std::string inlineProviders = "# mine\nmodel_providers = { other = { base_url = \"y\" } }\n";
  TomlReading refusal;
  const auto refused = updateConfigToml(inlineProviders, kBase, refusal);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "现有的 config.toml 无法自动加入中转站设置，原文件未改动。请将该文件改名备份后重新运行本工具。");
  const std::string merged = mergeConfigToml(inlineProviders, kBase);
  const size_t markerLine = std::count(merged.begin(), merged.begin() + merged.find("[model_providers.quillmarsh]"), '\n') + 1;
  EXPECT_FALSE(refusal.valid);
  EXPECT_EQ(refusal.line, static_cast<int>(markerLine));
  EXPECT_FALSE(refusal.reason.empty());
  EXPECT_EQ(describeMergeRefusal(refusal), "合并后的内容不是有效的 TOML（第 " + std::to_string(markerLine) + " 行第 " +
                                               std::to_string(refusal.column) + " 列：" + refusal.reason + "）");

  // A file Codex refuses already is merged all the same.
  const std::string broken = "model = \"o3\"\nfoo = = 1\n";
  EXPECT_EQ(updateConfigToml(broken, kBase), mergeConfigToml(broken, kBase));
}

// What the merge takes out of effect or away is recorded, logged, and back in effect after the
// undo, byte for byte where the user's lines did not have to move.
TEST(ConfigTomlTest, SettingsTakenOutComeBackWithTheUndo) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<std::string> recorded;  // "key=lines" of the settings the record holds besides absent keys
    std::vector<std::string> logged;
  } cases[] = {
      {"forced ChatGPT login and the legacy profile, CR LF",
       "forced_login_method = \"chatgpt\"\r\nprofile = \"fast\"\r\n[profiles.fast]\r\nmodel = \"o3\"\r\n",
       {"forced_login_method=forced_login_method = \"chatgpt\"\r", "profile=profile = \"fast\"\r"},
       {"已停用 forced_login_method = \"chatgpt\"：它要求用 ChatGPT 账号登录，Codex 会因此删除中转站的 API Key 并退出登录。卸载 Tarnwell 时恢复。",
        "已停用 profile = \"fast\"：当前的 Codex 不再支持顶层的 profile 设置，会拒绝读取整个文件。卸载 Tarnwell 时恢复。"}},
      {"the keyring store and an earlier version's line under the old name",
       "cli_auth_credentials_store = \"keyring\"\nauth_credentials_store_mode = \"x\"\nk = 1\n",
       {"cli_auth_credentials_store=cli_auth_credentials_store = \"keyring\"",
        "auth_credentials_store_mode=auth_credentials_store_mode = \"x\""},
       {"已去掉早期版本写入的 auth_credentials_store_mode = \"x\"（Codex 不认识此项），卸载时恢复"}},
      {"a profile selector over lines, a forced API login stays",
       "forced_login_method = \"api\"\nprofile = \"\"\"\nfast\"\"\"\n", {"profile=profile = \"\"\"\nfast\"\"\""},
       {"已停用 profile = \"\"\"\nfast\"\"\"：当前的 Codex 不再支持顶层的 profile 设置，会拒绝读取整个文件。卸载 Tarnwell 时恢复。"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string merged = mergeConfigToml(c.in, kBase);
    const ConfigBefore before = describeConfigBefore(c.in);
    std::vector<std::string> recorded;
    for (const auto& [key, lines] : before.keys)
      if (lines) recorded.push_back(key + "=" + *lines);
    EXPECT_EQ(recorded, c.recorded);
    EXPECT_EQ(describeDisabledLines(c.in), c.logged);
    std::vector<std::string> kept;
    const auto undone = undoConfigToml(merged, before, kept);
    if (!undone) {
      ADD_FAILURE() << undone.error().message;
      continue;
    }
    EXPECT_EQ(*undone, std::optional<std::string>(c.in));
    EXPECT_TRUE(kept.empty());
  }
}

}  // namespace
}  // namespace tw
