#include <gtest/gtest.h>

#include "fake_operations.h"
#include "flow/wizard.h"

namespace tw {
namespace {

using testing::FakeWorld;
using testing::LogFile;

const WizardSettings kSettings{"qm-", "https://www.quillmarsh.example/tools/dashboard.html",
                               "https://download.quillmarsh.example", std::nullopt};
const TextAnswer kGoodKey{DialogResult::ok, "  qm-0123456789abcdef\r\n"};

std::string lastLine(const LogFile& log) {
  auto m = log.messages();
  return m.empty() ? std::string() : m.back();
}

TEST(WizardTest, EveryWayOutEndsWithItsLogLineDialogAndConfigurationState) {
  struct Row {
    const char* name;
    std::function<void(FakeWorld&)> setup;
    std::string lastLog;
    std::string lastTitle;
    std::string lastText;  // checked as a prefix
    bool configWritten;
  };
  const std::vector<Row> rows = {
      {"second instance", [](FakeWorld& w) { w.lockFree = false; }, "检测到已有实例在运行，退出", "Tarnwell",
       texts::secondInstance, false},
      {"app-running prompt cancelled",
       [](FakeWorld& w) {
         w.installed = true;
         w.runningChecks = 9;
         w.okCancelAnswers = {DialogResult::ok, DialogResult::canceled};
       },
       "Codex 已安装，检测是否在运行", "Tarnwell", texts::appRunningPrompt, false},
      {"environment warning refused",
       [](FakeWorld& w) {
         w.warning = "W!";
         w.okCancelAnswers = {DialogResult::failed};
       },
       "用户在环境预警处退出", "环境提醒", "W!\n\n是否仍要继续配置安装？", false},
      {"welcome cancelled", [](FakeWorld& w) { w.okCancelAnswers = {DialogResult::canceled}; }, "用户在欢迎界面取消，退出",
       "Tarnwell", texts::welcome, false},
      {"key stage ends at the entry box",
       [](FakeWorld& w) { w.okCancelAnswers = {DialogResult::ok, DialogResult::canceled}; }, "进入获取 API Key 界面", "输入 API Key", "请将 API Key 粘贴到下方：", false},
      {"writeConfig fails",
       [](FakeWorld& w) {
         w.textAnswers = {kGoodKey};
         w.writeError = makeError("无法创建 .codex 目录：boom");
       },
       "写入配置文件失败：无法创建 .codex 目录：boom", "错误", "配置失败：\n\n无法创建 .codex 目录：boom", false},
      {"firewall unrepairable",
       [](FakeWorld& w) {
         w.textAnswers = {kGoodKey};
         w.firewallError = makeError("FW");
       },
       "安装环境检查未通过：FW", "无法安装", "配置已保存，但当前系统环境无法安装 ChatGPT：\n\nFW", true},
      {"download fails",
       [](FakeWorld& w) {
         w.textAnswers = {kGoodKey};
         w.downloadError = makeError("服务器返回 404");
       },
       "下载失败：服务器返回 404", "下载失败",
       std::string(texts::downloadFailedLead) + "服务器返回 404" + texts::downloadFailedTail, true},
      {"installation fails",
       [](FakeWorld& w) {
         w.textAnswers = {kGoodKey};
         w.installError = makeError("exit status 1\nbad");
       },
       "安装失败：exit status 1\nbad", "安装失败", "配置已保存，但安装 ChatGPT 失败：\n\nexit status 1\nbad", true},
      {"no temporary folder",
       [](FakeWorld& w) {
         w.textAnswers = {kGoodKey};
         w.tempFolder.reset();
       },
       std::string("下载失败：") + texts::noTempFolder, "下载失败",
       std::string(texts::downloadFailedLead) + texts::noTempFolder + texts::downloadFailedTail, true},
      {"normal end", [](FakeWorld& w) { w.textAnswers = {kGoodKey}; }, "准备显示配置完成提示", "配置完成",
       texts::finished, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogFile log;
    FakeWorld w;
    row.setup(w);
    EXPECT_EQ(runWizard(w.ops(), kSettings), 0);  // a person's run always ends with 0
    EXPECT_EQ(lastLine(log), row.lastLog);
    ASSERT_FALSE(w.dialogs.empty());
    EXPECT_EQ(w.dialogs.back().title, row.lastTitle);
    EXPECT_EQ(w.dialogs.back().text.substr(0, row.lastText.size()), row.lastText);
    const bool written = !w.configuredKeys.empty() && w.writeError.ok();
    EXPECT_EQ(written, row.configWritten);
  }
}

TEST(WizardTest, FreshMachineRunsTheWholeInstallationInOrder) {
  LogFile log;
  FakeWorld w;
  w.textAnswers = {kGoodKey};
  runWizard(w.ops(), kSettings);

  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "程序启动", "检测 Codex 是否已安装", "Codex 未安装，下载安装将在配置完成后进行",
                                "进入欢迎界面", "进入获取 API Key 界面", "API Key 验证通过，开始写入配置文件",
                                "配置文件写入完成", "检查 MSIX 安装环境（防火墙服务）", "安装环境检查通过",
                                "本地未发现安装包，开始下载 msix", "下载完成，开始安装 msix",
                                "开始删除下载的安装包", "安装包已删除", "开始创建桌面快捷方式",
                                "桌面快捷方式创建完成", "启动 Codex 供用户使用", "准备显示配置完成提示"}));
  // The app was missing: no running check at all, and the key reaches the config cleaned.
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "isCodexRunning"), 0);
  EXPECT_EQ(w.configuredKeys, std::vector<std::string>{"qm-0123456789abcdef"});
  ASSERT_EQ(w.downloads.size(), 1u);
  EXPECT_EQ(w.downloads[0].first, "https://download.quillmarsh.example/tools/install/codex/Windows/ChatGPT-x64.msix");
  EXPECT_EQ(w.downloads[0].second, "C:/Users/u/AppData/Local/Temp/ChatGPT-x64.msix");
  EXPECT_EQ(w.installs, std::vector<std::string>{"C:/Users/u/AppData/Local/Temp/ChatGPT-x64.msix"});
  // The download is the wizard's own: gone once installed.
  EXPECT_EQ(w.deletedFiles, std::vector<std::string>{"C:/Users/u/AppData/Local/Temp/ChatGPT-x64.msix"});

  std::vector<std::string> titles;
  for (const auto& d : w.dialogs) titles.push_back(d.kind + ":" + d.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"progress:Tarnwell", "okcancel:Tarnwell", "okcancel:获取 API Key",
                                              "text:输入 API Key", "progress:正在验证 API Key",
                                              "progress:正在检查安装环境", "progress:正在安装 ChatGPT",
                                              "progress:正在完成配置", "progress:正在完成配置", "info:配置完成"}));
  EXPECT_EQ(w.dialogs[7].text, "正在初始化 ChatGPT 界面，请稍候");
  EXPECT_EQ(w.dialogs[8].text, "正在创建桌面快捷方式，请稍候");
  EXPECT_EQ(w.dialogs.back().okLabel, "完成");
  // Failed shortcut and launch are never shown; the restart waits exactly one second.
  const std::vector<std::string> tail(w.calls.end() - 5, w.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"firstLaunch", "shortcut", "kill", "sleep:1000", "launch"}));
}

TEST(WizardTest, InstalledAppAsksToCloseUntilGoneAndSkipsInstallation) {
  LogFile log;
  FakeWorld w;
  w.installed = true;
  w.runningChecks = 2;
  w.warning = "W";  // the warning is shown for an installed app too
  w.textAnswers = {kGoodKey};
  runWizard(w.ops(), kSettings);

  int runningPrompts = 0;
  for (const auto& d : w.dialogs)
    runningPrompts += d.text == texts::appRunningPrompt && d.okLabel == "已关闭，继续" && d.cancelLabel == "取消";
  EXPECT_EQ(runningPrompts, 2);
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "isCodexRunning"), 3);
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "firewall"), 0);
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "firstLaunch"), 0);
  EXPECT_TRUE(w.downloads.empty());
  EXPECT_TRUE(w.installs.empty());
  EXPECT_EQ(w.dialogs.back().title, "配置完成");
  const auto m = log.messages();
  EXPECT_NE(std::find(m.begin(), m.end(), "检测到不适合运行 MSIX 应用的环境，弹出预警"), m.end());
  EXPECT_EQ(std::find(m.begin(), m.end(), "检查 MSIX 安装环境（防火墙服务）"), m.end());
}

TEST(WizardTest, PackageChoiceAndTheDownloadDeletedWhateverTheOutcome) {
  struct Row {
    const char* name;
    bool arm64;
    int64_t localSize;  // -1: no file beside the executable
    bool installFails;
    bool expectLocal;
    std::string expectPath;
    bool expectDeleted;
  };
  const std::string dl = "C:/Users/u/Downloads/";
  const std::string tmp = "C:/Users/u/AppData/Local/Temp/";
  const std::vector<Row> rows = {
      {"x64 download", false, -1, false, false, tmp + "ChatGPT-x64.msix", true},
      {"arm64 download", true, -1, false, false, tmp + "ChatGPT-arm64.msix", true},
      {"local package", false, 1234, false, true, dl + "ChatGPT-x64.msix", false},
      {"empty local file ignored", false, 0, false, false, tmp + "ChatGPT-x64.msix", true},
      {"failed install deletes the download", false, -1, true, false, tmp + "ChatGPT-x64.msix", true},
      {"failed install keeps the local package", true, 5, true, true, dl + "ChatGPT-arm64.msix", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LogFile log;
    FakeWorld w;
    w.textAnswers = {kGoodKey};
    w.arm64 = r.arm64;
    if (r.localSize >= 0) w.fileSizes[dl + (r.arm64 ? "ChatGPT-arm64.msix" : "ChatGPT-x64.msix")] = r.localSize;
    if (r.installFails) w.installError = makeError("安装出错");
    runWizard(w.ops(), kSettings);
    ASSERT_EQ(w.installs.size(), 1u);
    EXPECT_EQ(w.installs[0], r.expectPath);
    EXPECT_EQ(w.downloads.size(), r.expectLocal ? 0u : 1u);
    EXPECT_EQ(w.deletedFiles, r.expectDeleted ? std::vector<std::string>{r.expectPath} : std::vector<std::string>{});
    // A scanner may hold the package for a while: the deletion waits behind the progress window.
    EXPECT_EQ(w.deletionsOutsideProgress, 0);
    const auto m = log.messages();
    EXPECT_EQ(std::count(m.begin(), m.end(), "发现本地安装包，跳过下载：" + r.expectPath), r.expectLocal ? 1 : 0);
    // Deleting after a failed install is not logged; after a success it is, as it always was.
    const bool deletionLogged = r.expectDeleted && !r.installFails;
    EXPECT_EQ(std::count(m.begin(), m.end(), "开始删除下载的安装包"), deletionLogged ? 1 : 0);
    EXPECT_EQ(std::count(m.begin(), m.end(), "安装包已删除"), deletionLogged ? 1 : 0);
  }
}

TEST(WizardTest, MissingExecutablePathFallsBackToTheDownload) {
  LogFile log;
  FakeWorld w;
  w.textAnswers = {kGoodKey};
  w.exePath.reset();
  runWizard(w.ops(), kSettings);
  ASSERT_EQ(w.installs.size(), 1u);
  EXPECT_EQ(w.downloads.size(), 1u);
  EXPECT_EQ(w.deletedFiles, w.installs);  // the downloaded package, not one beside the wizard
}

// Without a temporary folder nothing is requested: a package saved relative to the current
// folder would land beside the wizard.
TEST(WizardTest, NoTemporaryFolderMeansNoDownloadAtAll) {
  LogFile log;
  FakeWorld w;
  w.textAnswers = {kGoodKey};
  w.tempFolder.reset();
  runWizard(w.ops(), kSettings);
  EXPECT_TRUE(w.downloads.empty());
  EXPECT_TRUE(w.installs.empty());
  EXPECT_TRUE(w.deletedFiles.empty());
  const auto m = log.messages();
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[m.size() - 2], "本地未发现安装包，开始下载 msix");
}

}  // namespace
}  // namespace tw
