// The uninstall flow over a real Codex home written by writeConfig, with the Windows-only steps
// (task, entry, program folder) as fakes that record what was asked of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fs_path.h"
#include "base/text.h"
#include "config/auth_json.h"
#include "config/config_toml.h"
#include "config/write_config.h"
#include "fake_operations.h"
#include "flow/exit_codes.h"
#include "flow/uninstall.h"
#include "support/test_files.h"

namespace tw {
namespace {

using testing::exists;
using testing::put;
using testing::slurp;

const std::string userConfig = "model = \"o3\"\n[profiles.fast]\nmodel = \"o4-mini\"\n";
const std::string loginAuth = "{\"auth_mode\": \"chatgpt\", \"tokens\": {\"refresh_token\": \"rt\"}}";

struct Machine {
  testing::TempDir tmp;
  std::string codex = pathToUtf8(tmp.path / ".codex");
  std::optional<InstallRecord> record;
  bool entry = true, folder = true;
  Status taskError, entryError;
  std::optional<StepOutcome> folderFailure;  // the remover could not be started
  std::deque<DialogResult> answers;  // empty → ok
  std::vector<testing::Shown> dialogs;
  std::vector<std::string> calls;

  Machine() { testing::setEnv("USERPROFILE", pathToUtf8(tmp.path)); }

  void install(const std::string& configBefore) {
    std::filesystem::create_directories(pathFromUtf8(codex));
    put(codex + "/config.toml", configBefore);
    run();
  }

  // A run of this version over whatever the Codex home holds.
  void run() {
    InstallRecord run;
    ASSERT_TRUE(writeConfig("qm-key", &run).ok());
    run.taskName = "Quillmarsh-CodexShortcutCleanup-S-1-5-21-1";
    record = run;
  }

  // What an earlier version left: the relay's settings and key, and the copies it kept of the
  // user's own files, with no record of them.
  void configuredByAnEarlierVersion() {
    std::filesystem::create_directories(pathFromUtf8(codex));
    put(codex + "/config.toml", mergeConfigToml(userConfig));
    put(codex + "/auth.json", serializeAuthFile({"apikey", "qm-key"}));
    put(codex + "/config.toml.20250301-101500.bak", userConfig);
    put(codex + "/auth.json.20250301-101500.bak", loginAuth);
  }

  UninstallOperations ops() {
    UninstallOperations op;
    op.ui.askOkCancel = [this](const std::string& t, const std::string& x, const std::string& o, const std::string& c,
                               DialogIcon i) {
      dialogs.push_back({"okcancel", t, x, o, c, i});
      if (answers.empty()) return DialogResult::ok;
      const DialogResult r = answers.front();
      answers.pop_front();
      return r;
    };
    op.ui.showInfo = [this](const std::string& t, const std::string& x, const std::optional<std::string>& o,
                            DialogIcon i) { dialogs.push_back({"info", t, x, o.value_or(""), "", i}); };
    op.ui.showError = [this](const std::string& t, const std::string& x, DialogIcon i) {
      dialogs.push_back({"error", t, x, "", "", i});
    };
    op.runWithProgress = [this](const std::string&, const std::string&, const std::function<Status()>& task) {
      calls.push_back("progress");
      return task();
    };
    op.acquireSingleInstanceLock = [] { return true; };
    op.codexHome = [this] { return codex; };
    op.readRecord = [this]() -> Result<std::optional<InstallRecord>> { return record; };
    op.writeRecord = [this](const InstallRecord& r) {
      record = r;
      calls.push_back("writeRecord");
      return Status();
    };
    op.entryExists = [this] { return entry; };
    op.programFolderExists = [this] { return folder; };
    op.removeAppIcon = [this] {
      calls.push_back("removeAppIcon");
      return StepOutcome{StepOutcome::done, "快捷方式图标已删除"};
    };
    op.removeTask = [this] {
      calls.push_back("removeTask");
      return taskError;
    };
    op.removeCleanupProgram = [this] {
      calls.push_back("removeCleanupProgram");
      return StepOutcome{StepOutcome::done, "清理程序已删除"};
    };
    op.removeEntry = [this] {
      calls.push_back("removeEntry");
      if (entryError.failed()) return entryError;
      entry = false;
      return Status();
    };
    op.removeProgramFolder = [this] {
      calls.push_back("removeProgramFolder");
      if (folderFailure) return *folderFailure;
      folder = false;
      record.reset();
      return StepOutcome{StepOutcome::done, "程序文件夹已删除"};
    };
    return op;
  }
};

TEST(UninstallTest, ConfirmedRunTakesEverythingBackAndASecondFindsNothing) {
  Machine m;
  m.install("model = \"o3\"\n");
  EXPECT_EQ(runUninstall(m.ops(), Presence::interactive), exit_code::success);
  EXPECT_EQ(slurp(m.codex + "/config.toml"), "model = \"o3\"\n");
  EXPECT_FALSE(exists(m.codex + "/auth.json"));
  EXPECT_EQ(m.calls, (std::vector<std::string>{"progress", "removeAppIcon", "removeTask", "removeCleanupProgram",
                                                "removeProgramFolder", "removeEntry"}));
  ASSERT_EQ(m.dialogs.size(), 2u);
  EXPECT_EQ(m.dialogs[0].text, texts::uninstallConfirm);
  EXPECT_TRUE(contains(m.dialogs[0].text, "ChatGPT 应用本身不会被卸载")) << m.dialogs[0].text;
  EXPECT_TRUE(contains(m.dialogs[0].text, "设置 → 应用"));
  EXPECT_EQ(m.dialogs[1].title, "卸载完成");
  for (const char* said : {"config.toml 已恢复", "auth.json 已删除", "清理任务已删除", "条目已删除", "ChatGPT 应用及其用户数据",
                           ".bak", "tarnwell-debug.log"})
    EXPECT_TRUE(contains(m.dialogs[1].text, said)) << said << "\n" << m.dialogs[1].text;
  EXPECT_FALSE(contains(m.dialogs[1].text, "未能完成"));

  m.dialogs.clear();
  m.calls.clear();
  EXPECT_EQ(runUninstall(m.ops(), Presence::interactive), exit_code::success);
  ASSERT_EQ(m.dialogs.size(), 1u);
  EXPECT_EQ(m.dialogs[0].text, texts::nothingToUninstall);
  EXPECT_TRUE(m.calls.empty());
}

TEST(UninstallTest, CancelledConfirmationChangesNothing) {
  Machine m;
  m.install("model = \"o3\"\n");
  const std::string written = slurp(m.codex + "/config.toml");
  m.answers = {DialogResult::canceled};
  EXPECT_EQ(runUninstall(m.ops(), Presence::interactive), exit_code::cancelled);
  EXPECT_EQ(slurp(m.codex + "/config.toml"), written);
  EXPECT_TRUE(m.calls.empty());
  EXPECT_TRUE(m.entry);
}

// A failed step is named, the entry and the program stay for another try, and the record keeps
// only what is still to do, so that the second try does not mistake restored files for changed ones.
TEST(UninstallTest, AFailedStepKeepsTheWayBackAndTheRestIsDoneNextTime) {
  Machine m;
  m.install("model = \"o3\"\n");
  m.taskError = makeError("拒绝访问。");
  EXPECT_EQ(runUninstall(m.ops(), Presence::quiet), exit_code::fatal);
  EXPECT_TRUE(m.dialogs.empty());  // quiet: no window at all
  EXPECT_EQ(m.calls, (std::vector<std::string>{"removeAppIcon", "removeTask", "writeRecord"}));
  EXPECT_TRUE(m.entry);
  ASSERT_TRUE(m.record);
  EXPECT_FALSE(m.record->configChanged);
  EXPECT_FALSE(m.record->authWritten);
  EXPECT_EQ(m.record->taskName, "Quillmarsh-CodexShortcutCleanup-S-1-5-21-1");
  EXPECT_EQ(slurp(m.codex + "/config.toml"), "model = \"o3\"\n");

  m.taskError = ok;
  m.calls.clear();
  EXPECT_EQ(runUninstall(m.ops(), Presence::interactive), exit_code::success);
  EXPECT_EQ(m.dialogs.back().title, "卸载完成");
  EXPECT_FALSE(contains(m.dialogs.back().text, "修改过")) << m.dialogs.back().text;
  EXPECT_FALSE(m.entry);
}

// The folder's remover must be running before the entry goes: one that could not start (a full
// TEMP, a policy against programs in TEMP) leaves the entry, and the user is told to run 卸载
// again, which then finds only the entry and the folder to remove.
TEST(UninstallTest, TheEntryStaysUnlessTheFolderIsTakenCareOf) {
  struct Case {
    const char* name;
    std::optional<StepOutcome> folderFailure;
    Status entryError;
    std::vector<std::string> calls;
    const char* named;
  } cases[] = {
      {"remover cannot start",
       StepOutcome{StepOutcome::failed, "程序文件夹 X 未能删除：无法在临时文件夹中启动删除它的程序（磁盘空间不足。）"},
       ok,
       {"progress", "removeAppIcon", "removeTask", "removeCleanupProgram", "removeProgramFolder", "writeRecord"},
       "无法在临时文件夹中启动删除它的程序"},
      {"entry cannot be deleted", std::nullopt, makeError("拒绝访问。"),
       {"progress", "removeAppIcon", "removeTask", "removeCleanupProgram", "removeProgramFolder", "removeEntry",
        "writeRecord"},
       "条目未能删除：拒绝访问。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.install("model = \"o3\"\n");
    m.folderFailure = c.folderFailure;
    m.entryError = c.entryError;
    EXPECT_EQ(runUninstall(m.ops(), Presence::interactive), exit_code::fatal);
    EXPECT_EQ(m.calls, c.calls);
    EXPECT_TRUE(m.entry);
    if (m.dialogs.size() != 2u) {
      ADD_FAILURE() << m.dialogs.size() << " dialogs";
      continue;
    }
    EXPECT_EQ(m.dialogs[1].title, "卸载未全部完成");
    for (const char* said : {c.named, "条目和程序保留，以便再次卸载", "再次卸载（设置 → 应用 → Tarnwell → 卸载）"})
      EXPECT_TRUE(contains(m.dialogs[1].text, said)) << said << "\n" << m.dialogs[1].text;
    // What was taken back is not taken back again.
    EXPECT_TRUE(m.record && m.record->empty());

    m.folderFailure.reset();
    m.entryError = ok;
    m.calls.clear();
    m.dialogs.clear();
    EXPECT_EQ(runUninstall(m.ops(), Presence::quiet), exit_code::success);
    EXPECT_EQ(m.calls, (std::vector<std::string>{"removeAppIcon", "removeTask", "removeCleanupProgram", "removeProgramFolder", "removeEntry"}));
    EXPECT_FALSE(m.entry);
  }
}

TEST(UninstallTest, AFailureIsNamedInTheFinalDialog) {
  Machine m;
  m.install("model = \"o3\"\n");
  m.taskError = makeError("拒绝访问。");
  EXPECT_EQ(runUninstall(m.ops(), Presence::interactive), exit_code::fatal);
  ASSERT_EQ(m.dialogs.size(), 2u);
  EXPECT_EQ(m.dialogs[1].title, "卸载未全部完成");
  EXPECT_TRUE(startsWith(m.dialogs[1].text, "未能完成：\n  \u2022 清理任务未能删除：拒绝访问。")) << m.dialogs[1].text;
  EXPECT_TRUE(contains(m.dialogs[1].text, "再次卸载")) << m.dialogs[1].text;
}

// Whatever the record says, the wizard's settings and the relay key go, and the way the uninstall
// ends is the same with or without windows.
TEST(UninstallTest, WhatIsTheWizardsIsTakenBackInEveryWay) {
  struct Row {
    const char* name;
    std::function<void(Machine&)> setup;
    Presence presence;
    std::optional<std::string> config, auth;  // afterwards; nullopt: gone
    std::vector<std::string> said;            // in the final dialog (interactive) or the log
  };
  const std::vector<Row> rows = {
      {"/passive: no question, progress only", [](Machine& m) { m.install(userConfig); }, Presence::passive, userConfig,
       std::nullopt, {"config.toml 已恢复为配置前的设置", "auth.json 已删除（配置前没有此文件）"}},
      {"upgrade: a later run found the relay already there",
       [](Machine& m) {
         m.configuredByAnEarlierVersion();
         m.run();
         EXPECT_FALSE(m.record->configChanged);  // what the record cannot tell
       },
       Presence::interactive, userConfig, loginAuth,
       {"config.toml 已按最早的备份 config.toml.20250301-101500.bak 恢复",
        "auth.json 已按最早的备份 auth.json.20250301-101500.bak 恢复"}},
      {"no record at all: a folder an earlier version left",
       [](Machine& m) {
         m.configuredByAnEarlierVersion();
         m.record.reset();
       },
       Presence::quiet, userConfig, loginAuth,
       {"本用户登录时运行的清理任务已按名称删除（如有）", "auth.json 已按最早的备份 auth.json.20250301-101500.bak 恢复"}},
      {"upgrade, the copies deleted by hand",
       [](Machine& m) {
         m.configuredByAnEarlierVersion();
         std::filesystem::remove(pathFromUtf8(m.codex + "/config.toml.20250301-101500.bak"));
         std::filesystem::remove(pathFromUtf8(m.codex + "/auth.json.20250301-101500.bak"));
         m.run();
       },
       // The earlier model is known nowhere: the wizard's goes, the user's other lines stay.
       Presence::interactive, "[profiles.fast]\nmodel = \"o4-mini\"\n", std::nullopt,
       {"config.toml 中的中转站设置已删除（没有配置前的安装记录和备份）", "下次打开 ChatGPT 时需要重新登录"}},
      {"the kept copy of a sign-in deleted by hand",
       [](Machine& m) {
         std::filesystem::create_directories(pathFromUtf8(m.codex));
         put(m.codex + "/auth.json", loginAuth);
         m.install(userConfig);
         std::filesystem::remove(pathFromUtf8(m.record->authCopy));
       },
       Presence::interactive, userConfig, std::nullopt,
       {"auth.json 已删除，下次打开 ChatGPT 时需要重新登录"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Machine m;  // its folder holds the log
    row.setup(m);
    EXPECT_EQ(runUninstall(m.ops(), row.presence), exit_code::success);
    const std::string config = m.codex + "/config.toml", auth = m.codex + "/auth.json";
    EXPECT_EQ(exists(config) ? std::optional(slurp(config)) : std::nullopt, row.config);
    EXPECT_EQ(exists(auth) ? std::optional(slurp(auth)) : std::nullopt, row.auth);
    EXPECT_FALSE(m.entry);  // nothing failed, so nothing is left for another try
    EXPECT_NE(std::find(m.calls.begin(), m.calls.end(), "removeTask"), m.calls.end());
    EXPECT_EQ(m.calls.front() == "progress", row.presence != Presence::quiet);
    std::string told;
    if (row.presence == Presence::interactive) {
      ASSERT_EQ(m.dialogs.size(), 2u);
      EXPECT_EQ(m.dialogs[1].title, "卸载完成");
      told = m.dialogs[1].text;
    } else {
      EXPECT_TRUE(m.dialogs.empty());
    }
    for (const std::string& line : testing::readLogMessages(m.tmp.path / "debug.log")) told += "\n" + line;
    for (const std::string& said : row.said) EXPECT_TRUE(contains(told, said)) << said << "\n" << told;
  }
}

}  // namespace
}  // namespace tw
