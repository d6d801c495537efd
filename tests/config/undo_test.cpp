// Install, then uninstall: writeConfig with its record, whatever the user did in between, then the
// undo of config.toml, auth.json and the skill files, against a real file system.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/fs_path.h"
#include "base/sha256.h"
#include "config/install_record.h"
#include "config/toml_check.h"
#include "config/undo_files.h"
#include "config/write_config.h"
#include "support/test_files.h"

namespace tw {
namespace {

using testing::exists;
using testing::put;
using testing::slurp;

// Mixes what a rewrite easily loses: a BOM, CR LF ends, a comment after a value, and a second
// "model" key inside a table. Several rows compare the result with this text byte for byte.
const std::string userConfig =
    "\xEF\xBB\xBF# my settings\r\nmodel_provider = \"openai\"\r\nmodel = \"o3\"  # the one I like\r\n"
    "approval_policy = \"never\"\r\n\r\n[profiles.fast]\r\nmodel = \"o4-mini\"\r\n\r\n"
    "[model_providers.other]\r\nname = \"Other\"\r\nbase_url = \"https://other.example/v1\"\r\n";
const std::string loginAuth =
    "{\n  \"auth_mode\": \"chatgpt\",\n  \"tokens\": {\"id_token\": \"eyJ.a.b\", \"refresh_token\": \"rt-1\"}\n}\n";

// A fresh user folder for one install and uninstall. The member order matters: codex is built from
// tmp, and config and auth from codex. The environment belongs to the whole process and Home does
// not put it back, so use one Home at a time.
struct Home {
  testing::TempDir tmp;
  std::string codex = pathToUtf8(tmp.path / ".codex");
  std::string config = codex + "/config.toml";
  std::string auth = codex + "/auth.json";
  Home() {
    testing::setEnv("USERPROFILE", pathToUtf8(tmp.path));
    // Overrides a value set on the machine running the tests, which could otherwise lead
    // writeConfig away from the temporary folder.
    testing::setEnv("CODEX_HOME", "");
    std::filesystem::create_directories(pathFromUtf8(codex));
  }
};

// Replaces the first match only. The ASSERT leaves just this helper when the text is missing: the
// file stays unchanged, the failure is recorded and the calling test carries on.
void replaceText(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = slurp(path);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  put(path, text.replace(at, from.size(), to));
}

// One row of the table. A null afterInstall means the user did nothing, but check is called
// without a test and must be set. The name is more than a label: the words "afterwards" and "no
// copies" in it switch off the common comparison of config values, so take care when renaming a
// row.
struct Case {
  const char* name;
  std::optional<std::string> configBefore, authBefore;
  std::function<void(const Home&)> afterInstall;  // what the user did between the two runs
  std::function<void(const Home&)> check;         // besides the checks every row gets
  bool runAgain = false;      // a second run after afterInstall, its record merged into the first
  bool forgetRecord = false;  // the uninstall finds no record (an earlier version's folder)
};

// The form auth.json has with a key in place of a sign-in. The rows using it expect the uninstall
// never to bring it back, whether it was the file before the install or sits in an older copy.
const std::string relayKeyAuth = "{\n  \"auth_mode\": \"apikey\",\n  \"OPENAI_API_KEY\": \"qm-older-key\"\n}";

// Matches on both the start of the name and the .bak ending, so "config.toml.20200101-000000.bak"
// goes while config.toml itself stays.
void deleteCopiesOf(const Home& h, const std::string& name) {
  for (const auto& e : std::filesystem::directory_iterator(pathFromUtf8(h.codex)))
    if (e.path().extension() == ".bak" && pathToUtf8(e.path().filename()).starts_with(name))
      std::filesystem::remove(e.path());
}

TEST(UndoTest, InstallThenUninstallLeavesTheUserAsTheyWere) {
  const Case cases[] = {
      {"no files before", std::nullopt, std::nullopt, nullptr,
       [](const Home& h) {
         EXPECT_FALSE(exists(h.config));
         EXPECT_FALSE(exists(h.auth));
         EXPECT_FALSE(exists(h.codex + "/skills"));
       }},
      {"own tables and comments, CR LF, a BOM", userConfig, std::nullopt, nullptr,
       [](const Home& h) { EXPECT_EQ(slurp(h.config), userConfig); }},
      {"kept copies deleted: the lines come out one by one", userConfig, loginAuth,
       [](const Home& h) {
         for (const auto& e : std::filesystem::directory_iterator(pathFromUtf8(h.codex)))
           if (e.path().extension() == ".bak" && pathToUtf8(e.path()).find("config.toml") != std::string::npos)
             std::filesystem::remove(e.path());
       },
       [](const Home& h) {
         // With the copy gone the exact bytes are not demanded, only the BOM and no trace of the
         // provider. The common comparison further down still applies to this row and checks that
         // the values are the user's.
         EXPECT_TRUE(startsWith(slurp(h.config), "\xEF\xBB\xBF"));
         EXPECT_FALSE(contains(slurp(h.config), "quillmarsh"));
       }},
      {"settings taken out of effect, kept copies deleted: back in effect line by line",
       "forced_login_method = \"chatgpt\"\r\nprofile = \"fast\"\r\ncli_auth_credentials_store = \"keyring\"\r\n"
       "[profiles.fast]\r\nmodel = \"o3\"\r\n",
       loginAuth,
       [](const Home& h) {
         const std::string merged = slurp(h.config);
         // Checks the install's half first: the settings must have been turned into comments, or
         // the row would prove nothing about bringing them back.
         EXPECT_TRUE(contains(merged, "\n# forced_login_method = \"chatgpt\"\r\n")) << merged;
         EXPECT_TRUE(contains(merged, "\n# profile = \"fast\"\r\n")) << merged;
         for (const auto& e : std::filesystem::directory_iterator(pathFromUtf8(h.codex)))
           if (e.path().extension() == ".bak" && pathToUtf8(e.path()).find("config.toml") != std::string::npos)
             std::filesystem::remove(e.path());
       },
       [](const Home& h) {
         // The values match the original but the order does not: cli_auth_credentials_store was
         // third and now comes first. Undoing line by line restores the settings, not their
         // places.
         EXPECT_EQ(slurp(h.config),
                   "cli_auth_credentials_store = \"keyring\"\r\nforced_login_method = \"chatgpt\"\r\nprofile = \"fast\"\r\n"
                   "[profiles.fast]\r\nmodel = \"o3\"\r\n");
         // Only the copies of config.toml were deleted, so auth.json can still come back whole.
         EXPECT_EQ(slurp(h.auth), loginAuth);
       }},
      {"user changed model afterwards", userConfig, std::nullopt,
       [](const Home& h) { replaceText(h.config, "model = \"gpt-5.6-terra\"", "model = \"gpt-9\""); },
       [](const Home& h) {
         auto values = flattenToml(slurp(h.config));
         ASSERT_TRUE(values);
         // The undo decides key by key: the user's later "gpt-9" stays, while model_provider,
         // untouched since the install, goes back to "openai".
         EXPECT_EQ((*values)["model"], "string:gpt-9");
         EXPECT_EQ((*values)["model_provider"], "string:openai");
         EXPECT_EQ(values->count("model_providers.quillmarsh.base_url"), 0u);
       }},
      {"user added lines afterwards", userConfig, std::nullopt,
       [](const Home& h) { put(h.config, "# added by me\r\n" + slurp(h.config) + "\n[tools]\nweb_search = true\n"); },
       [](const Home& h) {
         const std::string text = slurp(h.config);
         EXPECT_TRUE(contains(text, "# added by me\r\n"));
         auto values = flattenToml(text);
         auto before = flattenToml(userConfig);
         // Compares parsed values, since the added lines rule out a byte comparison. The expected
         // map is the original plus the one setting the user added.
         ASSERT_TRUE(values && before);
         (*before)["tools.web_search"] = "boolean:true";
         EXPECT_EQ(*values, *before);
       }},
      {"provider table there before", "model = \"x\"\n[model_providers.quillmarsh]\nbase_url = \"https://mine/v1\"\n",
       std::nullopt, nullptr,
       [](const Home& h) {
         // The table has the same name as the one the install writes, yet it was the user's. It
         // must come back with its own base_url rather than be removed by name.
         EXPECT_EQ(slurp(h.config), "model = \"x\"\n[model_providers.quillmarsh]\nbase_url = \"https://mine/v1\"\n");
       }},
      {"auth.json with login tokens comes back", std::nullopt, loginAuth, nullptr,
       [](const Home& h) { EXPECT_EQ(slurp(h.auth), loginAuth); }},
      {"auth.json changed since stays", std::nullopt, loginAuth,
       [](const Home& h) { put(h.auth, "{\"auth_mode\": \"chatgpt\", \"tokens\": {}}"); },
       [](const Home& h) { EXPECT_EQ(slurp(h.auth), "{\"auth_mode\": \"chatgpt\", \"tokens\": {}}"); }},
      // Without the sign-in to give back, the relay key must still go.
      {"auth.json's kept copy deleted: the key goes", std::nullopt, loginAuth,
       [](const Home& h) { deleteCopiesOf(h, "auth.json"); }, [](const Home& h) { EXPECT_FALSE(exists(h.auth)); }},
      {"auth.json's kept copy changed: the key goes", std::nullopt, loginAuth,
       [](const Home& h) {
         // The dot at the end of the prefix leaves auth.json itself out, so only the kept copies
         // are overwritten and no longer hold the sign-in.
         for (const auto& e : std::filesystem::directory_iterator(pathFromUtf8(h.codex)))
           if (pathToUtf8(e.path().filename()).starts_with("auth.json.")) put(pathToUtf8(e.path()), "{}");
       },
       [](const Home& h) { EXPECT_FALSE(exists(h.auth)); }},
      {"an earlier relay key is not given back", std::nullopt, relayKeyAuth, nullptr,
       [](const Home& h) { EXPECT_FALSE(exists(h.auth)); }},
      {"an earlier relay key passed over for the older sign-in", std::nullopt, relayKeyAuth,
       [](const Home& h) { put(h.codex + "/auth.json.20200101-000000.bak", loginAuth); },
       [](const Home& h) { EXPECT_EQ(slurp(h.auth), loginAuth); }},
      // The second run keeps the edited file; the first run's copy would drop the edits.
      {"edited afterwards and run again: the edits stay", userConfig, std::nullopt,
       [](const Home& h) { put(h.config, userConfig + "\r\n[tools]\r\nweb_search = true\r\n"); },
       [](const Home& h) {
         auto values = flattenToml(slurp(h.config));
         auto before = flattenToml(userConfig);
         ASSERT_TRUE(values && before) << slurp(h.config);
         (*before)["tools.web_search"] = "boolean:true";
         EXPECT_EQ(*values, *before);
       },
       true},
      {"run again over the file it replaced: byte for byte", userConfig, loginAuth,
       [](const Home& h) {
         // Puts the original files back before the second run, so both runs start from the same
         // bytes and the merged record must still lead to them.
         put(h.config, userConfig);
         put(h.auth, loginAuth);
       },
       [](const Home& h) {
         EXPECT_EQ(slurp(h.config), userConfig);
         EXPECT_EQ(slurp(h.auth), loginAuth);
       },
       true},
      // No record: the oldest copy the wizard kept that does not select the relay, past an older
      // one that does and past the uninstall's own.
      {"no record: the oldest copy that is the user's", userConfig, loginAuth,
       [](const Home& h) {
         // Saves the already merged config under a date older than the install's own copy.
         // Choosing by age alone would restore a file that still selects the relay.
         put(h.codex + "/config.toml.20200101-000000.bak", slurp(h.config));
         // The same trap for auth.json: the oldest dated copy holds a relay key and has to be
         // passed over for loginAuth.
         put(h.codex + "/auth.json.20200101-000000-2.bak", relayKeyAuth);
         // This name carries no time stamp, and its content must not end up in auth.json.
         put(h.codex + "/auth.json.bak", "{\"mine\": 1}");
       },
       [](const Home& h) {
         EXPECT_EQ(slurp(h.config), userConfig);
         EXPECT_EQ(slurp(h.auth), loginAuth);
       },
       false, true},
      {"no record, no copies: only the wizard's lines and key go", userConfig, loginAuth,
       [](const Home& h) {
         deleteCopiesOf(h, "config.toml");
         deleteCopiesOf(h, "auth.json");
       },
       [](const Home& h) {
         auto values = flattenToml(slurp(h.config));
         ASSERT_TRUE(values) << slurp(h.config);
         // With neither record nor copy, nothing tells that the value used to be "openai", so the
         // key is simply gone. That is why this row is left out of the common comparison.
         EXPECT_EQ(values->count("model_provider"), 0u);
         EXPECT_EQ(values->count("model_providers.quillmarsh.base_url"), 0u);
         EXPECT_EQ((*values)["profiles.fast.model"], "string:o4-mini");
         EXPECT_FALSE(exists(h.auth));
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so copies kept in one row cannot be picked up in the next.
    Home h;
    if (c.configBefore) put(h.config, *c.configBefore);
    if (c.authBefore) put(h.auth, *c.authBefore);
    InstallRecord record;
    ASSERT_TRUE(writeConfig("qm-test-key", &record).ok());
    // Through the file, as the uninstall reads it.
    if (c.afterInstall) c.afterInstall(h);
    if (c.runAgain) {
      InstallRecord second;
      ASSERT_TRUE(writeConfig("qm-test-key", &second).ok());
      // The first run's record goes first: the merge keeps the state from before it, and the
      // second record alone would take the first run's output for the user's files.
      record = mergeInstallRecords(record, second);
    }
    // An empty record still goes through the same steps below, so the undo functions must find
    // their way from the files alone.
    if (c.forgetRecord) record = InstallRecord{};
    Result<InstallRecord> read = parseInstallRecord(serializeInstallRecord(record));
    ASSERT_TRUE(read) << read.error().message;
    // True for rows whose values are meant to differ from the start, such as "user added lines
    // afterwards". The "kept copies deleted" rows also have an afterInstall but match neither
    // phrase, so they are still compared.
    const bool userChangedConfig = c.afterInstall && (contains(c.name, "afterwards") || contains(c.name, "no copies"));

    const StepOutcome config = undoConfigFile(h.codex, *read);
    const StepOutcome auth = undoAuthFile(h.codex, *read);
    const StepOutcome skills = removeSkillFiles(h.codex, *read);
    // Anything but failed will do here, since some rows have no file to restore or one that must
    // be left alone. The skill files were installed in every row, so their removal must report
    // done.
    EXPECT_NE(config.state, StepOutcome::failed) << config.text;
    EXPECT_NE(auth.state, StepOutcome::failed) << auth.text;
    EXPECT_EQ(skills.state, StepOutcome::done) << skills.text;
    EXPECT_FALSE(exists(h.codex + "/skills/quillmarsh-image"));
    if (c.configBefore && !userChangedConfig) {
      const auto before = flattenToml(*c.configBefore);
      const auto after = flattenToml(slurp(h.config));
      ASSERT_TRUE(before && after) << slurp(h.config);
      // Parsed values rather than text, because a line-by-line undo may move lines. Rows that
      // expect identical bytes say so in their own check.
      EXPECT_EQ(*after, *before);
    }
    c.check(h);
  }
}

TEST(UndoTest, SkillFilesTheUserChangedOrAddedStayWithTheirFolder) {
  Home h;
  InstallRecord record;
  ASSERT_TRUE(writeConfig("qm-test-key", &record).ok());
  // The content no longer matches what the install wrote, so the file counts as the user's. It
  // stays and is named in the outcome's text, while the untouched scripts folder beside it goes.
  put(h.codex + "/skills/quillmarsh-image/SKILL.md", "my own notes");
  // Was never installed, so it must survive and keep the skills folder in place with it.
  put(h.codex + "/skills/other.md", "another skill");
  const StepOutcome out = removeSkillFiles(h.codex, record);
  EXPECT_EQ(out.state, StepOutcome::done) << out.text;
  EXPECT_TRUE(contains(out.text, "SKILL.md")) << out.text;
  EXPECT_EQ(slurp(h.codex + "/skills/quillmarsh-image/SKILL.md"), "my own notes");
  EXPECT_FALSE(exists(h.codex + "/skills/quillmarsh-image/scripts"));
  EXPECT_TRUE(exists(h.codex + "/skills/other.md"));
}

TEST(UndoTest, ABrokenResultLeavesTheFileAlone) {
  Home h;
  put(h.config, "model = \"o3\"\n");
  InstallRecord record;
  ASSERT_TRUE(writeConfig("qm-test-key", &record).ok());
  // A line the user broke since: taking the wizard's lines out cannot mend it.
  put(h.config, "oops = = 1\n" + slurp(h.config));
  // Taken after the bad line is added, so the last check proves that a refused undo writes nothing
  // at all.
  const std::string broken = slurp(h.config);
  const StepOutcome out = undoConfigFile(h.codex, record);
  EXPECT_EQ(out.state, StepOutcome::failed);
  EXPECT_TRUE(contains(out.text, "不是有效的 TOML")) << out.text;
  EXPECT_EQ(slurp(h.config), broken);
}

TEST(InstallRecordTest, ALaterRunKeepsWhatWasThereBeforeTheFirst) {
  InstallRecord first;
  first.configChanged = true;
  first.configBefore.existed = true;
  // nullopt stands for a key that was not there, a string for the whole line as it was. The line's
  // CR is part of it, so the record must carry control characters unharmed.
  first.configBefore.keys = {{"model_provider", std::nullopt}, {"model", "model = \"o3\"\r"}};
  first.configCopy = "C:\\Users\\张三 O'Neil\\.codex\\config.toml.20261217-010000.bak";
  first.configBeforeSha256 = "aa";
  first.configWrittenSha256 = "bb";
  first.authWritten = true;
  first.authExisted = true;
  // A real tab followed by a backslash and the letter n. Reading the record back must not split
  // the field at the tab or turn the last two characters into a line feed.
  first.authCopy = "auth\tcopy\\n";
  first.authBeforeSha256 = "cc";
  first.authWrittenSha256 = "dd";
  first.skillFiles = {{"skills/a", "11"}, {"skills/old", "22"}};

  InstallRecord second;  // config.toml left alone, auth.json replaced by a new key
  second.authWritten = true;
  second.authExisted = true;
  second.authCopy = "wizard's own copy";
  // Equals the first run's authWrittenSha256: the second run found the first one's output, not the
  // user's file. The merge must therefore keep "cc" and the first copy as the state before, and
  // take only "ee" as what was written last.
  second.authBeforeSha256 = "dd";
  second.authWrittenSha256 = "ee";
  second.skillFiles = {{"skills/a", "33"}};
  second.shortcut = {"C:\\Users\\x\\Desktop\\ChatGPT.lnk", "44"};
  second.taskName = "Quillmarsh-CodexShortcutCleanup-S-1-5-21-1";

  const InstallRecord merged = mergeInstallRecords(first, second);
  Result<InstallRecord> r = parseInstallRecord(serializeInstallRecord(merged));
  ASSERT_TRUE(r) << r.error().message;
  // Comparing the serialized texts covers whatever the record stores, including fields not checked
  // one by one below.
  EXPECT_EQ(serializeInstallRecord(*r), serializeInstallRecord(merged));
  EXPECT_TRUE(r->configChanged);
  EXPECT_EQ(r->configCopy, first.configCopy);
  // The second run left config.toml alone, so its empty fields must not wipe out the first run's
  // hashes and copy.
  EXPECT_EQ(r->configWrittenSha256, "bb");
  ASSERT_EQ(r->configBefore.keys.size(), 2u);
  EXPECT_EQ(r->configBefore.keys[1].second, std::optional<std::string>("model = \"o3\"\r"));
  // An absent key must not come back as an empty line; the two mean different things to the undo.
  EXPECT_FALSE(r->configBefore.keys[0].second);
  EXPECT_EQ(r->authCopy, "auth\tcopy\\n");
  EXPECT_EQ(r->authBeforeSha256, "cc");
  EXPECT_EQ(r->authWrittenSha256, "ee");
  ASSERT_EQ(r->skillFiles.size(), 2u);
  // "skills/a" is in both records and takes the later hash, "33", which matches the file now on
  // disk. "skills/old" is only in the first and is kept, so the uninstall can still remove it.
  EXPECT_EQ(r->skillFiles[0].sha256, "33");
  EXPECT_EQ(r->skillFiles[1].path, "skills/old");
  EXPECT_EQ(r->shortcut.sha256, "44");
  EXPECT_EQ(r->taskName, second.taskName);
  EXPECT_FALSE(parseInstallRecord("something else\n"));
  // The first line is accepted as a header here, so the refusal comes from the unknown entry: such
  // a line fails the whole record instead of being skipped.
  EXPECT_FALSE(parseInstallRecord("tarnwell-install-record 1\nbogus\tline\n"));
}

}  // namespace
}  // namespace tw
