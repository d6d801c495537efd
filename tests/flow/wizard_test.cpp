/*
 * Runs the whole wizard against a FakeWorld and judges it by what it leaves behind. A test sets
 * fields of the fake to describe the machine and the person's answers, hands w.ops() to runWizard,
 * and afterwards reads the recorded calls, dialogs, downloads, installs and deletions together
 * with the messages of a LogFile. The fake has to be set up before the run and read after it.
 * Table tests build a new LogFile and FakeWorld for every row, so nothing recorded in one row can
 * satisfy the next. A run gets past the key stage only when textAnswers holds a key, which is why
 * kGoodKey appears in nearly every setup.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_operations.h"
#include "base/log.h"
#include "flow/wizard.h"

namespace tw {
namespace {

using testing::FakeWorld;
using testing::LogFile;

// The third value is the base of the download address: the fresh-machine test expects the package
// path appended directly to it, so a trailing slash here would change the address that test
// compares.
const WizardSettings kSettings{"qm-", "https://www.quillmarsh.example/tools/dashboard.html",
                               "https://download.quillmarsh.example", std::nullopt};
// The spaces in front and the line break behind are deliberate. The fresh-machine test expects the
// configuration to receive the same key without them, so a tidy key here would no longer prove the
// cleaning.
const TextAnswer kGoodKey{DialogResult::ok, "  qm-0123456789abcdef\r\n"};

// An empty log gives an empty string, because back() on an empty vector is undefined. The
// comparison in the caller then fails with a readable message.
std::string lastLine(const LogFile& log) {
  auto m = log.messages();
  return m.empty() ? std::string() : m.back();
}

// Pairs each exit with three traces that must agree: the last log line, the last dialog, and
// whether the configuration was written. The rows follow the order of the run, so configWritten
// turns true after the writeConfig row and stays true: a failure from the firewall check on leaves
// the configuration in place.
TEST(WizardTest, EveryWayOutEndsWithItsLogLineDialogAndConfigurationState) {
  struct Row {
    const char* name;
    std::function<void(FakeWorld&)> setup;
    std::string lastLog;
    std::string lastTitle;
    // A prefix is enough because error boxes can carry more text behind the message, such as the
    // log path that ErrorBoxesNameTheLogOnTheirLastLine looks for.
    std::string lastText;  // checked as a prefix
    bool configWritten;
  };
  const std::vector<Row> rows = {
      {"second instance", [](FakeWorld& w) { w.lockFree = false; }, "检测到已有实例在运行，退出", "Tarnwell",
       texts::secondInstance, false},
      {"app-running prompt cancelled",
       [](FakeWorld& w) {
         w.installed = true;
         // High enough that the app still counts as running when it is asked about again. The
         // first answer, ok, claims the app was closed, the prompt comes back, and the second
         // answer cancels it. The last log line is still the one from before the welcome screen.
         w.runningChecks = 9;
         w.okCancelAnswers = {DialogResult::ok, DialogResult::canceled};
       },
       "Codex 已安装，检测是否在运行", "Tarnwell", texts::appRunningPrompt, false},
      {"environment warning refused",
       [](FakeWorld& w) {
         w.warning = "W!";
         // A box that could not be shown counts as a refusal: the wizard must not go on past a
         // warning nobody has seen. The welcome row with the same result ends the run too, but
         // with a log line different from that of a cancel.
         w.okCancelAnswers = {DialogResult::failed};
       },
       "用户在环境预警处退出", "环境提醒", "W!\n\n是否仍要继续配置安装？", false},
      {"welcome cancelled", [](FakeWorld& w) { w.okCancelAnswers = {DialogResult::canceled}; }, "用户在欢迎界面取消，退出",
       "Tarnwell", texts::welcome, false},
      {"welcome box cannot appear", [](FakeWorld& w) { w.okCancelAnswers = {DialogResult::failed}; },
       "欢迎界面无法显示，退出", "Tarnwell", texts::welcome, false},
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
         // The missing folder is reported through the ordinary download failure, with the same
         // title, lead and tail; just the reason in the middle differs.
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
    // Guards the back() calls below. A failed ASSERT leaves the whole test function, so the rows
    // after it would not run either.
    ASSERT_FALSE(w.dialogs.empty());
    EXPECT_EQ(w.dialogs.back().title, row.lastTitle);
    EXPECT_EQ(w.dialogs.back().text.substr(0, row.lastText.size()), row.lastText);
    // A recorded key alone shows that writing was attempted. The write counts as done only if the
    // fake was not told to fail it, which is what separates the writeConfig row from those after
    // it.
    const bool written = !w.configuredKeys.empty() && w.writeError.ok();
    EXPECT_EQ(written, row.configWritten);
  }
}

// The reference run: nothing installed, no local package, no failure. It compares the complete log
// and the complete list of dialogs, so a step that is added, dropped or moved shows up here even
// if the run still ends well.
TEST(WizardTest, FreshMachineRunsTheWholeInstallationInOrder) {
  LogFile log;
  FakeWorld w;
  // The key is the only answer supplied. The question boxes get none and the run still goes
  // through them, so okCancelAnswers is needed just where a test wants something other than
  // consent.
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
  // Removable from Settings → Apps as soon as the configuration is there, before the long install.
  const auto registered = std::find(w.calls.begin(), w.calls.end(), "registerInstall");
  // find gives the first registration, and the count of one makes it the only one, so the position
  // compared below speaks for the whole run. Vector iterators compare by position, hence less-than
  // means earlier.
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "registerInstall"), 1);
  EXPECT_LT(registered, std::find(w.calls.begin(), w.calls.end(), "firewall"));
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
  // Dialogs 7 and 8 have the same kind and title, so the list above cannot tell them apart. Their
  // texts fix the order: the app is initialized first and the shortcut is created after it.
  EXPECT_EQ(w.dialogs[7].text, "正在初始化 ChatGPT 界面，请稍候");
  EXPECT_EQ(w.dialogs[8].text, "正在创建桌面快捷方式，请稍候");
  EXPECT_EQ(w.dialogs.back().okLabel, "完成");
  // Failed shortcut and launch are never shown; the restart waits exactly one second.
  const std::vector<std::string> tail(w.calls.end() - 5, w.calls.end());
  // The running app is stopped before it is launched again, with the pause in between. Comparing
  // the last five calls as one list also proves that nothing follows the launch.
  EXPECT_EQ(tail, (std::vector<std::string>{"firstLaunch", "shortcut", "kill", "sleep:1000", "launch"}));
}

TEST(WizardTest, InstalledAppAsksToCloseUntilGoneAndSkipsInstallation) {
  LogFile log;
  FakeWorld w;
  w.installed = true;
  // Two checks find the app running and a third finds it gone. That gives two prompts and three
  // calls of isCodexRunning, the numbers expected below; asking just once would give one prompt.
  w.runningChecks = 2;
  w.warning = "W";  // the warning is shown for an installed app too
  w.textAnswers = {kGoodKey};
  runWizard(w.ops(), kSettings);

  int runningPrompts = 0;
  // Each dialog adds 0 or 1. Text and both button labels must match, so a prompt with the right
  // text but other buttons lowers the count.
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

// Covers two choices that depend on each other: which package is installed, and whether it may be
// deleted afterwards. A downloaded package goes even when the install fails, while one found
// beside the executable stays even then.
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
    // With -1 no entry is made at all, while 0 makes an entry for an empty file. The two rows
    // therefore reach the download in different ways: one has no file, the other has a file that
    // must not be taken for a package. The name follows the processor, since the wizard looks for
    // the one that fits the machine.
    if (r.localSize >= 0) w.fileSizes[dl + (r.arm64 ? "ChatGPT-arm64.msix" : "ChatGPT-x64.msix")] = r.localSize;
    if (r.installFails) w.installError = makeError("安装出错");
    runWizard(w.ops(), kSettings);
    // Has to stop the test when the count is wrong, because installs[0] is read next.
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
  // The start of the download is still logged, and the failure follows it as the last line, so the
  // message sits second from the end. The size check above keeps the unsigned subtraction from
  // wrapping round.
  EXPECT_EQ(m[m.size() - 2], "本地未发现安装包，开始下载 msix");
}

// What the installer's refusal calls for, each answer once: the install is tried again only
// where a remedy can change the answer, and a downloaded package goes whatever the outcome.
TEST(WizardTest, InstallRefusalsAreActedUponOnce) {
  const std::string pkg = "C:/Users/u/AppData/Local/Temp/ChatGPT-x64.msix";
  // The code stands in the middle of a longer message, behind a line with the exit status, so a
  // row can only pass if the code is found inside the text.
  auto refusal = [](const std::string& code) {
    return Status(makeError("exit status 1\nAdd-AppxPackage : 部署失败，原因是 HRESULT: " + code + ", …"));
  };
  struct Row {
    const char* name;
    std::vector<Status> answers;  // one per install
    bool registered = false;      // Windows says the app is there after the first install
    Status firewall;              // the repair's outcome
    int installs, downloads;
    std::vector<std::string> remedies;  // the calls between the installs, in order
    std::string lastTitle;
  };
  // In the first row the install is refused, the app is stopped, and the second install succeeds:
  // two installs, one download. The rows with two downloads list no remedies, because a repeated
  // download shows in the downloads count and not among the calls. Where two refusals are given,
  // the second must end the run without a third install.
  const std::vector<Row> rows = {
      {"in use: stop the app, then once more", {refusal("0x80073D02"), ok}, false, ok, 2, 1, {"kill-in-progress"},
       "配置完成"},
      {"in use twice: the second refusal stands", {refusal("0x80073D02"), refusal("0x80073D02")}, false, ok, 2, 1,
       {"kill-in-progress"}, "安装失败"},
      {"a newer version, registered: installed", {refusal("0x80073D06")}, true, ok, 1, 1, {"isCodexInstalled"},
       "配置完成"},
      {"a newer version, not registered for this user: refused", {refusal("0x80073D06")}, false, ok, 1, 1,
       {"isCodexInstalled"}, "安装失败"},
      {"same version, registered: installed", {refusal("0x80073CFB")}, true, ok, 1, 1, {"isCodexInstalled"}, "配置完成"},
      {"same version, not registered: refused", {refusal("0x80073CFB")}, false, ok, 1, 1, {"isCodexInstalled"},
       "安装失败"},
      {"unreadable download: fetched and installed once more", {refusal("0x80073CF0"), ok}, false, ok, 2, 2, {},
       "配置完成"},
      {"no signature twice: refused after one fresh download", {refusal("0x800B0100"), refusal("0x800B0100")},
       false, ok, 2, 2, {}, "安装失败"},
      {"untrusted root: explained, not fetched again", {refusal("0x800B0109")}, false, ok, 1, 1, {}, "安装失败"},
      {"firewall behind the registration: repaired, once more",
       {Status(makeError("HRESULT: 0x80073CF6\nerror 0x800706D9: 终结点映射器中没有更多的终结点可用。")), ok}, false, ok, 2, 1,
       {"firewall-repair"}, "配置完成"},
      {"firewall unrepairable: no second install",
       {Status(makeError("HRESULT: 0x80073CF6\nerror 0x800706D9: …"))}, false, Status(makeError("FW")), 1, 1,
       {"firewall-repair"}, "安装失败"},
      {"policy: explained, nothing else", {refusal("0x80073CFF")}, false, ok, 1, 1, {}, "安装失败"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LogFile log;
    FakeWorld w;
    w.textAnswers = {kGoodKey};
    w.installErrors = {r.answers.begin(), r.answers.end()};
    w.registeredAfterInstall = r.registered;
    w.firewallRepairError = r.firewall;
    runWizard(w.ops(), kSettings);
    EXPECT_EQ(w.installs.size(), size_t(r.installs));
    EXPECT_EQ(w.downloads.size(), size_t(r.downloads));
    // The calls from the first install to the last, without the installs themselves.
    const auto first = std::find(w.calls.begin(), w.calls.end(), "install");
    // Searching backwards and taking base() gives the position just after the last install. With
    // installs at positions 10 and 12, first is 10 and last is 13, so the range holds both and
    // what lies between. With no install at all, first is the end and last the beginning, and the
    // loop below runs zero times.
    const auto last = std::find(w.calls.rbegin(), w.calls.rend(), "install").base();
    std::vector<std::string> between;
    for (auto it = first; it < last; ++it)
      if (*it != "install" && it->rfind("manifest:", 0) != 0 && *it != "isCodexRunning") between.push_back(*it);
    // With a single install the range holds nothing but that install, so a remedy that led to no
    // second one has to be looked for behind it. The search stops at firstLaunch or shortcut,
    // where a successful run moves on; after a failure it runs to the last call.
    if (r.installs == 1 && last - first == 1) {
      // Only one install: what followed it up to the next screen.
      for (auto it = last; it != w.calls.end() && *it != "firstLaunch" && *it != "shortcut"; ++it) between.push_back(*it);
    }
    EXPECT_EQ(between, r.remedies);
    // Every download was deleted after its install, behind the progress window.
    EXPECT_EQ(w.deletedFiles, std::vector<std::string>(r.downloads, pkg));
    EXPECT_EQ(w.deletionsOutsideProgress, 0);
    ASSERT_FALSE(w.dialogs.empty());
    EXPECT_EQ(w.dialogs.back().title, r.lastTitle);
    // The wanted text is always the installer's own. In the row with the unrepairable firewall
    // this means the refusal must still be in the dialog, although the failed repair brought an
    // error of its own.
    if (r.lastTitle == "安装失败") {
      // The text of the last refusal, put into words by the host, reaches the dialog.
      EXPECT_NE(w.dialogs.back().text.find(r.answers.back()->message), std::string::npos);
    }
  }
}

// A refused fresh download ends as a download failure, not as the install's refusal.
TEST(WizardTest, FreshDownloadThatFailsShowsTheDownloadError) {
  LogFile log;
  FakeWorld w;
  w.textAnswers = {kGoodKey};
  // Just the first install is refused. The one after the fresh download succeeds, so this half
  // shows the remedy working before the second half breaks it.
  w.installErrors = {Status(makeError("HRESULT: 0x80073CF0"))};
  w.installError = ok;
  runWizard(w.ops(), kSettings);
  // The first download worked; make the second fail by counting.
  EXPECT_EQ(w.downloads.size(), 2u);
  EXPECT_EQ(w.dialogs.back().title, "配置完成");

  LogFile log2;
  FakeWorld v;
  v.textAnswers = {kGoodKey};
  v.installErrors = {Status(makeError("HRESULT: 0x80073CF0"))};
  Operations op = v.ops();
  int downloads = 0;
  op.downloadWithProgress = [&](const std::string&, const std::string&, const Operations::SizeCheck&) -> Status {
    // This replacement records nothing in v.downloads, so the counter is the only evidence of the
    // attempts. The first call succeeds and the later ones fail, which leaves one install and ends
    // the run at the second download.
    return ++downloads == 1 ? ok : Status(makeError("服务器返回 404"));
  };
  runWizard(op, kSettings);
  EXPECT_EQ(downloads, 2);
  EXPECT_EQ(v.installs.size(), 1u);
  EXPECT_EQ(v.dialogs.back().title, "下载失败");
  // rfind with position 0 can match only at the start, so this is a prefix test; anything else
  // gives npos.
  EXPECT_EQ(v.dialogs.back().text.rfind(std::string(texts::downloadFailedLead) + "服务器返回 404", 0), 0u);
}

// A local package is the user's: a refusal that asks for a fresh download is only explained.
TEST(WizardTest, LocalPackageIsNeverFetchedAgain) {
  LogFile log;
  FakeWorld w;
  w.textAnswers = {kGoodKey};
  w.fileSizes["C:/Users/u/Downloads/ChatGPT-x64.msix"] = 99;
  // This code earns a downloaded package one fresh download in the table of refusals. Here the
  // same code must lead to a single install and no download, since replacing the file would not be
  // the wizard's decision.
  w.installError = makeError("HRESULT: 0x800B0100");
  runWizard(w.ops(), kSettings);
  EXPECT_TRUE(w.downloads.empty());
  EXPECT_EQ(w.installs.size(), 1u);
  EXPECT_TRUE(w.deletedFiles.empty());
  EXPECT_EQ(w.dialogs.back().title, "安装失败");
}

// Room for the package in the temporary folder (less what an earlier run left) and as much again
// on the drive Windows installs apps to, checked with the probe's size before anything is written.
TEST(WizardTest, TooLittleRoomStopsBeforeTheDownloadWithBothFigures) {
  const std::string temp = "C:/Users/u/AppData/Local/Temp";
  const std::string apps = "C:/Program Files/WindowsApps";
  // 64 bits wide on purpose: 9000 * mb is 9437184000, more than a 32-bit integer can hold.
  const int64_t mb = 1048576;
  struct Row {
    const char* name;
    // Keyed by folder, with the name of its drive and the free bytes as the value. Two folders
    // that report the same drive name share its space, so their needs are added together. A folder
    // without an entry stands for a drive that cannot be asked.
    std::map<std::string, DiskSpace> disks;
    bool stopped;
    std::vector<std::string> inText;
    int64_t onDisk = 0;
    std::optional<std::string> appVolume = std::string("C:/Program Files/WindowsApps");
  };
  // The package is 300 MB. On one drive the need is 300 for the file and 300 for the install, so
  // 700 passes and 400 does not. With 200 already on disk it is 100 + 300 = 400, and exactly 400
  // passes: the limit is inclusive. On separate drives each needs 300, so 299 fails. The nearly
  // full C: in the E: row would stop the run if the system drive were checked instead of the apps'
  // own.
  const std::vector<Row> rows = {
      {"one drive, room for both", {{temp, {"C:\\", 700 * mb}}, {apps, {"C:\\", 700 * mb}}}, false, {}},
      {"one drive, room for the package only",
       {{temp, {"C:\\", 400 * mb}}, {apps, {"C:\\", 400 * mb}}},
       true,
       {"C:\\ 需要约 600 MB 可用空间，当前只有 400 MB"}},
      {"one drive, room for the rest of a continued download and the install",
       {{temp, {"C:\\", 400 * mb}}, {apps, {"C:\\", 400 * mb}}},
       false,
       {},
       200 * mb},
      {"temporary folder on a full drive",
       {{temp, {"D:\\", 12 * mb}}, {apps, {"C:\\", 9000 * mb}}},
       true,
       {"临时文件夹所在的磁盘 D:\\ 需要约 300 MB 可用空间，当前只有 12 MB"}},
      {"both drives short",
       {{temp, {"D:\\", 12 * mb}}, {apps, {"C:\\", 299 * mb}}},
       true,
       {"D:\\ 需要约 300 MB", "Windows 安装应用的磁盘 C:\\ 需要约 300 MB 可用空间，当前只有 299 MB"}},
      {"apps go to a roomy E:, the system drive is full",
       {{temp, {"D:\\", 9000 * mb}}, {"E:/WindowsApps", {"E:\\", 9000 * mb}}, {"C:/", {"C:\\", 1}}},
       false,
       {},
       0,
       std::string("E:/WindowsApps")},
      {"Windows does not say where apps go: the download alone", {{temp, {"D:\\", 300 * mb}}}, false, {}, 0,
       std::nullopt},
      {"a drive that cannot be asked is not checked, the other one is", {{temp, {"D:\\", 300 * mb}}}, false, {}, 0,
       std::string("Z:/gone")},
      {"a drive that cannot be asked; the other one is too full", {{temp, {"D:\\", 1}}}, true,
       {"临时文件夹所在的磁盘 D:\\ 需要约 300 MB"}, 0, std::string("Z:/gone")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LogFile log;
    FakeWorld w;
    w.textAnswers = {kGoodKey};
    w.probeSize = 300 * mb;
    w.probeOnDisk = r.onDisk;
    w.disks = r.disks;
    w.appVolumeFolder = r.appVolume;
    runWizard(w.ops(), kSettings);
    EXPECT_EQ(w.downloads.empty(), r.stopped);
    EXPECT_EQ(w.installs.empty(), r.stopped);
    const testing::Shown& last = w.dialogs.back();
    EXPECT_EQ(last.title, r.stopped ? "无法安装" : "配置完成");
    if (!r.stopped) continue;
    EXPECT_EQ(last.text.rfind(texts::cannotInstallLead, 0), 0u);
    // All parts are sought in the same dialog, so the row with two short drives demands both
    // figures in one box.
    for (const std::string& part : r.inText) EXPECT_NE(last.text.find(part), std::string::npos) << last.text;
    EXPECT_TRUE(w.deletedFiles.empty());  // nothing was written, nothing of the user's goes
    EXPECT_EQ(lastLine(log).rfind("磁盘空间不足，未下载：", 0), 0u);
  }
}

// The manifest rules the machine out before the installer runs; a package whose manifest cannot
// be read goes to the installer as before.
TEST(WizardTest, PackageForAnotherWindowsStopsBeforeTheInstaller) {
  // Only the processor and the minimum version vary; they are the two facts the rows test against
  // the machine.
  auto manifest = [](const std::string& arch, const std::string& minVersion) {
    return "<?xml version=\"1.0\"?><Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\">"
           "<Identity Name=\"OpenAI.Codex\" Version=\"26.1.0.0\" ProcessorArchitecture=\"" + arch +
           "\" Publisher=\"CN=x\"/><Dependencies><TargetDeviceFamily Name=\"Windows.Desktop\" MinVersion=\"" + minVersion +
           "\" MaxVersionTested=\"10.0.26100.0\"/></Dependencies></Package>";
  };
  struct Row {
    const char* name;
    Result<std::string> manifest;
    WindowsVersion windows;
    bool arm64, local;
    std::string why;  // empty: installed
  };
  // Windows 10 and 11 both report 10.0, so the build decides: 19045 satisfies a minimum of 19041
  // but not 22621. The last row uses 6.1.7601, too old for any minimum in this table, so its
  // install proves that without a readable manifest no version check stands in the way.
  const std::vector<Row> rows = {
      {"fits", manifest("x64", "10.0.19041.0"), {10, 0, 19045}, false, false, ""},
      {"newer Windows needed", manifest("x64", "10.0.22621.0"), {10, 0, 19045}, false, false,
       "ChatGPT 需要 Windows 11（版本号 10.0.22621）或更新的系统，这台电脑是 Windows 10（版本号 10.0.19045）。"},
      {"newer Windows needed, local package kept", manifest("x64", "10.0.26100.0"), {10, 0, 22631}, false, true,
       "ChatGPT 需要 Windows 11（版本号 10.0.26100）"},
      {"ARM64 package on an x64 machine", manifest("arm64", "10.0.19041.0"), {10, 0, 19045}, false, false,
       "这个安装包是为 arm64 处理器制作的"},
      {"x64 package on Windows 11 ARM64", manifest("x64", "10.0.19041.0"), {10, 0, 22631}, true, false, ""},
      {"unreadable manifest: the installer decides", Result<std::string>(fail("zip: not a valid zip file")),
       {6, 1, 7601}, false, false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LogFile log;
    FakeWorld w;
    w.textAnswers = {kGoodKey};
    w.manifest = r.manifest;
    w.windows = r.windows;
    w.arm64 = r.arm64;
    const std::string dl = std::string("C:/Users/u/Downloads/") + (r.arm64 ? "ChatGPT-arm64.msix" : "ChatGPT-x64.msix");
    if (r.local) w.fileSizes[dl] = 5;
    runWizard(w.ops(), kSettings);
    EXPECT_EQ(w.installs.empty(), !r.why.empty());
    if (r.why.empty()) {
      EXPECT_EQ(w.dialogs.back().title, "配置完成");
      continue;
    }
    EXPECT_EQ(w.dialogs.back().title, "无法安装");
    EXPECT_NE(w.dialogs.back().text.find(r.why), std::string::npos) << w.dialogs.back().text;
    // A download goes, the user's own package stays.
    EXPECT_EQ(w.deletedFiles.size(), r.local ? 0u : 1u);
  }
  // The table shows that an unreadable manifest does not stop the install. This extra run checks
  // that the reason is still written to the log, since no dialog reports it.
  LogFile log;
  FakeWorld w;
  w.textAnswers = {kGoodKey};
  w.manifest = fail("zip: not a valid zip file");
  runWizard(w.ops(), kSettings);
  const auto m = log.messages();
  EXPECT_NE(std::find(m.begin(), m.end(), "安装包清单无法读取，交给安装程序检查：zip: not a valid zip file"), m.end());
}

// Every error box after the key stage ends with the log's full path; the key stage's own
// boxes and the finished box do not.
TEST(WizardTest, ErrorBoxesNameTheLogOnTheirLastLine) {
  const std::vector<std::pair<const char*, std::function<void(FakeWorld&)>>> rows = {
      {"config", [](FakeWorld& w) { w.writeError = makeError("boom"); }},
      {"cannot install", [](FakeWorld& w) { w.firewallError = makeError("FW"); }},
      {"download", [](FakeWorld& w) { w.downloadError = makeError("服务器返回 404"); }},
      {"install", [](FakeWorld& w) { w.installError = makeError("exit status 1\nbad"); }},
  };
  for (const auto& [name, setup] : rows) {
    SCOPED_TRACE(name);
    LogFile log;
    FakeWorld w;
    w.textAnswers = {kGoodKey};
    setup(w);
    runWizard(w.ops(), kSettings);
    const std::string& text = w.dialogs.back().text;
    EXPECT_EQ(w.dialogs.back().kind, "error");
    const std::string line = "\n\n诊断日志（联系客服时请附上）：" + debugLogPath();
    // Without this the subtraction below could wrap round, and substr would throw for a start
    // beyond the end of the text.
    ASSERT_GE(text.size(), line.size());
    EXPECT_EQ(text.substr(text.size() - line.size()), line);
    // The expected last line brings two line breaks of its own, so a third must come from the
    // message in front of it. A box with nothing but the log path and a one-line text would fail.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') > 2, true);
  }
}

}  // namespace
}  // namespace tw
