// Runs nobody watches: the decisions the switches stand for, the exit code of every way out, and
// the key kept out of everything the run leaves.
#include <gtest/gtest.h>

#include "fake_operations.h"
#include "flow/exit_codes.h"
#include "flow/wizard.h"

namespace tw {
namespace {

using testing::FakeWorld;
using testing::LogFile;

// The word "secret" inside the key is what the log checks search for, so even a part of the key
// containing it would be noticed.
const std::string kKey = "qm-secret-0123456789";
const std::string kKeyFile = "C:/Deploy/key.txt";

WizardSettings unattendedSettings(const Unattended& run) {
  return {"qm-", "https://www.quillmarsh.example/tools/dashboard.html", "https://download.quillmarsh.example", run};
}

// Names the key file but does not create it. Each test puts the text into the fake world's files
// itself, and the row that puts none there is the missing-file case.
Unattended fromFile() {
  Unattended run;
  run.keyFile = kKeyFile;
  return run;
}

// The calls to the system, without the key check's window.
std::vector<std::string> systemCalls(const FakeWorld& w) {
  std::vector<std::string> out;
  // Everything starting with "progress" is dropped, whichever window it came from.
  for (const std::string& c : w.calls)
    if (!c.starts_with("progress")) out.push_back(c);
  return out;
}

// The code 112, Windows' number for a full disk, sits on the inner error and the text is wrapped
// around it. The rows that expect diskFull therefore also show that the code survives wrapping.
Error diskFullError() {
  Error full = makeError("write C:/Users/u/AppData/Local/Temp/ChatGPT-x64.msix: 磁盘空间不足。");
  full.code = 112;
  return wrapError("写入失败：", full);
}

// Each row prepares a fake world and a set of switches, runs the whole wizard and compares the
// exit code and whether the configuration was written. What holds for every run, such as the
// closing log line and the absence of boxes, is checked in the loop and not in the rows.
TEST(UnattendedTest, EveryWayOutHasItsCodeAndNoBoxEverAppears) {
  struct Row {
    const char* name;
    std::function<void(FakeWorld&, Unattended&)> setup;
    int code;
    bool configWritten;
  };
  const std::vector<Row> rows = {
      {"key file, fresh install", [](FakeWorld& w, Unattended&) { w.files[kKeyFile] = kKey + "\n"; },
       exit_code::success, true},
      {"key file with a BOM, CRLF and spaces",
       [](FakeWorld& w, Unattended&) { w.files[kKeyFile] = "\xEF\xBB\xBF  " + kKey + " \r\n\r\n"; },
       exit_code::success, true},
      {"key from the environment",
       [](FakeWorld&, Unattended& u) {
         // The key file has to go, since fromFile has set one. The space and the line feed around
         // the key must be trimmed as they are for a file.
         u.keyFile.reset();
         u.environmentKey = " " + kKey + "\n";
       },
       exit_code::success, true},
      {"no key at all", [](FakeWorld&, Unattended& u) { u.keyFile.reset(); }, exit_code::badArguments, false},
      {"key file missing", [](FakeWorld&, Unattended&) {}, exit_code::badArguments, false},
      {"malformed key", [](FakeWorld& w, Unattended&) { w.files[kKeyFile] = "QM-" + kKey.substr(3); },
       exit_code::badArguments, false},
      {"two lines in the key file", [](FakeWorld& w, Unattended&) { w.files[kKeyFile] = kKey + "\n" + kKey + "\n"; },
       exit_code::badArguments, false},
      {"key refused",
       [](FakeWorld& w, Unattended&) {
         w.files[kKeyFile] = kKey;
         // The flag true means the relay refused the key, which ends in keyRefused. With false the
         // check could not be completed, and the same stage ends in noNetwork.
         w.keyChecks = {KeyCheck{makeError("服务器返回状态码 401，密钥无效或已失效"), true}};
       },
       exit_code::keyRefused, false},
      {"relay unreachable",
       [](FakeWorld& w, Unattended&) {
         w.files[kKeyFile] = kKey;
         w.keyChecks = {KeyCheck{makeError("网络请求失败：无法连接"), false}};
       },
       exit_code::noNetwork, false},
      {"relay unreachable, /skipkeycheck",
       [](FakeWorld& w, Unattended& u) {
         w.files[kKeyFile] = kKey;
         w.keyChecks = {KeyCheck{makeError("网络请求失败：无法连接"), false}};
         // The check fails just as in the row before; the switch alone turns the outcome from
         // noNetwork into success.
         u.skipKeyCheck = true;
       },
       exit_code::success, true},
      {"second instance", [](FakeWorld& w, Unattended&) { w.lockFree = false; }, exit_code::alreadyRunning, false},
      {"app running",
       [](FakeWorld& w, Unattended&) {
         w.files[kKeyFile] = kKey;
         w.installed = true;
         w.runningChecks = 9;
       },
       exit_code::appInUse, false},
      {"app running, /closeapps",
       [](FakeWorld& w, Unattended& u) {
         w.files[kKeyFile] = kKey;
         w.installed = true;
         // With 1 the app is gone once it has been stopped. With 9, as in the next row, it still
         // counts as running after the stop, and the run gives up with appInUse.
         w.runningChecks = 1;
         u.closeApps = true;
       },
       exit_code::success, true},
      {"app running, /closeapps cannot stop it",
       [](FakeWorld& w, Unattended& u) {
         w.files[kKeyFile] = kKey;
         w.installed = true;
         w.runningChecks = 9;
         u.closeApps = true;
       },
       exit_code::appInUse, false},
      {"environment warning is only logged",
       [](FakeWorld& w, Unattended&) {
         w.files[kKeyFile] = kKey;
         w.warning = "内置 Administrator 账户";
       },
       exit_code::success, true},
      {"configuration disk full",
       [](FakeWorld& w, Unattended&) {
         w.files[kKeyFile] = kKey;
         // Here the code 112 lies two wraps deep and must still be found. The next row's error has
         // no such code and ends in fatal.
         w.writeError = wrapError("写入 auth.json 失败：", diskFullError());
       },
       exit_code::diskFull, false},
      {"configuration fails otherwise",
       [](FakeWorld& w, Unattended&) {
         w.files[kKeyFile] = kKey;
         w.writeError = makeError("无法获取用户主目录：%userprofile% is not defined");
       },
       exit_code::fatal, false},
      {"firewall service cannot run",
       [](FakeWorld& w, Unattended&) {
         w.files[kKeyFile] = kKey;
         // The planted error holds no HRESULT, yet the run reports 0x80073D0A. The cast is needed
         // because the value is above the largest int and exit codes are compared as int. The
         // configuration is already written by then.
         w.firewallError = makeError("防火墙服务无法启动");
       },
       static_cast<int>(0x80073D0Au), true},
      {"download fails on the network",
       [](FakeWorld& w, Unattended&) {
         w.files[kKeyFile] = kKey;
         // A download error without a code counts as a network failure; the next row fails at the
         // same step with code 112 and gives diskFull instead.
         w.downloadError = makeError("请求失败：无法与服务器建立连接");
       },
       exit_code::noNetwork, true},
      {"download fills the disk",
       [](FakeWorld& w, Unattended&) {
         w.files[kKeyFile] = kKey;
         w.downloadError = diskFullError();
       },
       exit_code::diskFull, true},
      {"no temporary folder", [](FakeWorld& w, Unattended&) {
         w.files[kKeyFile] = kKey;
         w.tempFolder.reset();
       },
       exit_code::fatal, true},
      {"install fails with an HRESULT",
       [](FakeWorld& w, Unattended&) {
         w.files[kKeyFile] = kKey;
         // The HRESULT is picked from the middle of a text of several lines and becomes the exit
         // code itself. Without one, as in the next row, the code is fatal.
         w.installError = makeError("exit status 1\nAdd-AppxPackage : 部署失败，HRESULT: 0x80073CF3\r\n程序包无法更新。");
       },
       static_cast<int>(0x80073CF3u), true},
      {"install fails without one",
       [](FakeWorld& w, Unattended&) {
         w.files[kKeyFile] = kKey;
         w.installError = makeError("PowerShell 超时");
       },
       exit_code::fatal, true},
      // The key file goes only with a finished run: the next logon's try needs it otherwise.
      {"/deletekeyfile, finished",
       [](FakeWorld& w, Unattended& u) {
         w.files[kKeyFile] = kKey;
         u.deleteKeyFile = true;
       },
       exit_code::success, true},
      {"/deletekeyfile, relay unreachable",
       [](FakeWorld& w, Unattended& u) {
         w.files[kKeyFile] = kKey;
         w.keyChecks = {KeyCheck{makeError("网络请求失败：无法连接"), false}};
         u.deleteKeyFile = true;
       },
       exit_code::noNetwork, false},
      {"/deletekeyfile, app running",
       [](FakeWorld& w, Unattended& u) {
         w.files[kKeyFile] = kKey;
         w.installed = true;
         w.runningChecks = 9;
         u.deleteKeyFile = true;
       },
       exit_code::appInUse, false},
      {"/deletekeyfile, download fails",
       [](FakeWorld& w, Unattended& u) {
         w.files[kKeyFile] = kKey;
         w.downloadError = makeError("请求失败：无法与服务器建立连接");
         u.deleteKeyFile = true;
       },
       exit_code::noNetwork, true},
      {"/deletekeyfile, the file cannot be deleted",
       [](FakeWorld& w, Unattended& u) {
         w.files[kKeyFile] = kKey;
         // The install is complete and the configuration written, but the run does not report
         // plain success: keyFileKept tells the caller that the key is still on the disk.
         w.keyFileDeleteError = makeError("delete C:/Deploy/key.txt: 拒绝访问。");
         u.deleteKeyFile = true;
       },
       exit_code::keyFileKept, true},
  };
  // The exit code may not depend on how much is shown, so every row runs under both switches.
  for (Presence presence : {Presence::quiet, Presence::passive}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (presence == Presence::quiet ? " /quiet" : " /passive"));
      // A new log, world and run for each pass keep one row's planted errors and records out of
      // the next.
      LogFile log;
      FakeWorld w;
      Unattended run = fromFile();
      row.setup(w, run);
      Operations op = w.ops();
      // The fake's dialogs lie behind the unattended layer, so w.dialogs holds only what the layer
      // lets through to the screen.
      op.ui = unattendedDialogs(op.ui, presence);
      EXPECT_EQ(runWizard(op, unattendedSettings(run)), row.code);

      // Both halves are needed: a key handed over for writing does not count as written when the
      // row planted a write error.
      EXPECT_EQ(!w.configuredKeys.empty() && w.writeError.ok(), row.configWritten);
      // What gets configured is the bare key, whatever byte order mark, spaces or line ends stood
      // around it in the source.
      for (const std::string& k : w.configuredKeys) EXPECT_EQ(k, kKey);
      // Progress windows appear under /passive only; nothing else ever does.
      for (const auto& d : w.dialogs) {
        EXPECT_EQ(d.kind, "progress") << d.title;
        if (d.title == "正在验证 API Key") {
          EXPECT_EQ(presence, Presence::passive);
        }
      }
      const std::vector<std::string> m = log.messages();
      // Stops this test when the log is empty, since back() on an empty vector is undefined.
      ASSERT_FALSE(m.empty());
      EXPECT_EQ(m.back(), "无人值守运行结束，退出码 " + std::to_string(row.code));
      if (run.deleteKeyFile) {
        // Asked once, after everything else, and only of a run that got to the end.
        const bool finished = row.code == exit_code::success || row.code == exit_code::keyFileKept;
        EXPECT_EQ(w.deletedKeyFiles, finished ? std::vector<std::string>{kKeyFile} : std::vector<std::string>{});
        EXPECT_EQ(w.files.count(kKeyFile), row.code == exit_code::success ? 0u : 1u);
        if (finished) {
          EXPECT_EQ(w.calls.back(), "deleteKeyFile");
        }
        // Guards the index below, which reads the last line but one; the last is the exit code
        // line.
        ASSERT_GE(m.size(), 2u);
        // Compares two truths, so the error line must be there when the file was kept and must be
        // absent in the other rows that ask for deletion.
        EXPECT_EQ(m[m.size() - 2].starts_with("错误：按 /deletekeyfile 删除 Key 文件失败，文件仍在：delete"),
                  row.code == exit_code::keyFileKept)
            << m[m.size() - 2];
      }
      for (const std::string& line : m) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
  }
}

// A missing, malformed or refused key ends the run before it looks at the app, let alone stops it.
TEST(UnattendedTest, KeyIsSettledBeforeAnythingChanges) {
  struct Row {
    const char* name;
    std::string keyFileText;
    std::deque<KeyCheck> checks;
    // How often the relay may be asked: a malformed key is turned away before any request, while a
    // refused one has cost exactly one.
    size_t validations;
  } rows[] = {
      {"malformed", "qm-short", {}, 0},
      {"refused", kKey, {KeyCheck{makeError("服务器返回状态码 403，密钥无效或已失效"), true}}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LogFile log;
    FakeWorld w;
    // An installed, running app together with closeApps gives the run every reason to stop the
    // app, so an empty call list shows that the key was settled first.
    w.installed = true;
    w.runningChecks = 9;
    w.files[kKeyFile] = r.keyFileText;
    w.keyChecks = r.checks;
    Unattended run = fromFile();
    run.closeApps = true;
    runWizard(w.ops(), unattendedSettings(run));
    EXPECT_EQ(w.validatedKeys.size(), r.validations);
    EXPECT_EQ(systemCalls(w), std::vector<std::string>{});  // no detection, running check, stop or warning query
  }
}

TEST(UnattendedTest, ClosingTheAppAndTheKeyFileGoingAway) {
  LogFile log;
  FakeWorld w;
  w.installed = true;
  w.runningChecks = 1;
  w.files[kKeyFile] = kKey;
  Unattended run = fromFile();
  run.closeApps = true;
  run.deleteKeyFile = true;
  EXPECT_EQ(runWizard(w.ops(), unattendedSettings(run)), exit_code::success);
  // Deleted once the run has done everything, the app's restart included.
  EXPECT_EQ(w.deletedKeyFiles, std::vector<std::string>{kKeyFile});
  // The key file goes through an operation of its own and must not turn up among the ordinary
  // deletions.
  EXPECT_TRUE(w.deletedFiles.empty());
  // Stopped once, as closing it would; then the run goes on as after "已关闭，继续", and the
  // app is started again at the end.
  const std::vector<std::string> calls = systemCalls(w);
  const std::vector<std::string> head(calls.begin(), calls.begin() + 4);
  // The second isCodexRunning confirms that the stop worked before the run goes on.
  EXPECT_EQ(head, (std::vector<std::string>{"isCodexInstalled", "isCodexRunning", "kill", "isCodexRunning"}));
  ASSERT_GE(w.calls.size(), 2u);
  // The restart comes directly before the key file's deletion, which is the last call of all.
  EXPECT_EQ(w.calls[w.calls.size() - 2], "launch");
  EXPECT_EQ(w.calls.back(), "deleteKeyFile");
  const auto m = log.messages();
  EXPECT_NE(std::find(m.begin(), m.end(), "ChatGPT 正在运行，按 /closeapps 关闭它"), m.end());
  EXPECT_NE(std::find(m.begin(), m.end(), "按 /deletekeyfile 删除 Key 文件"), m.end());
}

// A relay that quotes the key back in its error page still leaves no key in the log.
TEST(UnattendedTest, KeyQuotedByTheRelayIsBlankedInTheLog) {
  LogFile log;
  FakeWorld w;
  w.files[kKeyFile] = kKey;
  // The flag false makes this an incomplete check and not a refusal, so the relay's text goes into
  // the log with the advice about /skipkeycheck.
  w.keyChecks = {KeyCheck{makeError("服务器返回异常状态码 500：bad token Bearer " + kKey), false}};
  Unattended run = fromFile();
  EXPECT_EQ(runWizard(w.ops(), unattendedSettings(run)), exit_code::noNetwork);
  const auto m = log.messages();
  ASSERT_GE(m.size(), 2u);
  // Only the key is replaced by ***; the status code and the rest of the relay's words stay
  // readable.
  EXPECT_EQ(m[m.size() - 2], "无法验证 API Key，退出（可加 /skipkeycheck 跳过验证）：服务器返回异常状态码 500：bad token Bearer ***");
}

// Tests the layer by itself, without a wizard run: questions are answered as failed, messages go
// to the log, and progress reaches the screen only under /passive.
TEST(UnattendedTest, DialogLayerShowsNoBoxAndProgressOnlyWhenPassive) {
  LogFile log;
  int screenProgress = 0;
  Dialogs screen;
  // Counts the windows that get through and returns an opened handle, so both the count and the
  // handle show whether the call was passed on.
  screen.openProgress = [&](const std::string&, int) {
    ++screenProgress;
    ProgressHandle h;
    h.opened = true;
    return h;
  };
  for (Presence presence : {Presence::quiet, Presence::passive}) {
    SCOPED_TRACE(presence == Presence::quiet ? "quiet" : "passive");
    screenProgress = 0;
    const Dialogs d = unattendedDialogs(screen, presence);
    // The answer is failed, neither OK nor canceled, so the caller cannot take it for a decision
    // by the user.
    EXPECT_EQ(d.askOkCancel("环境提醒", "x", "仍要继续", "退出", DialogIcon::warning), DialogResult::failed);
    EXPECT_EQ(d.askText("输入 API Key", "x").result, DialogResult::failed);
    d.showError("下载失败", "x", DialogIcon::error);
    d.showInfo("配置完成", "x", std::nullopt, DialogIcon::information);
    const ProgressHandle h = d.openProgress("正在安装 ChatGPT", 0);
    // Under /quiet the caller still gets a handle, one whose opened is false.
    EXPECT_EQ(h.opened, presence == Presence::passive);
    EXPECT_EQ(screenProgress, presence == Presence::passive ? 1 : 0);
  }
  // The progress call comes after showInfo, yet the last line is still showInfo's: opening a
  // progress window writes no such line.
  EXPECT_EQ(log.messages().back(), "无人值守运行，不显示对话框：配置完成");
}

// A code counts only with exactly eight digits, upper-case letters and a value other than zero.
// The last case shows that the search goes on after a first "HRESULT" with no number behind it.
TEST(UnattendedTest, HresultIsFoundOnlyInWindowsForm) {
  struct Case {
    const char* text;
    std::optional<unsigned int> expected;
  } cases[] = {
      {"Add-AppxPackage : 部署失败，HRESULT: 0x80073CF3\r\n", 0x80073CF3u},
      {"Deployment failed with HRESULT: 0x80073D02, The package could not be installed", 0x80073D02u},
      // Read as the remedy is chosen: Windows prints the digits upper-case, the colon may be missing,
      // and an "error 0x…:" line counts as well.
      {"Deployment failed with HRESULT: 0x80073d02", std::nullopt},
      {"部署失败，HRESULT：0x80070070", 0x80070070u},  // full-width colon
      {"HRESULT 0x80073CF3", 0x80073CF3u},            // no colon
      {"error 0x80073CFB: 无法安装", 0x80073CFBu},
      {"HRESULT: 0x8007", std::nullopt},              // too short
      {"HRESULT: 0x800700701", std::nullopt},         // too long
      {"HRESULT: 0x00000000", std::nullopt},          // success is no failure code
      {"exit status 1", std::nullopt},
      {"HRESULT: none; later HRESULT: 0x80073CFB", 0x80073CFBu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<int> hr = exit_code::hresultIn(c.text);
    // Ends the test on a mismatch, so that the comparison below never reads an empty expected
    // value.
    ASSERT_EQ(hr.has_value(), c.expected.has_value());
    if (hr) {
      // The function returns int, where such codes are negative; casting back to unsigned allows
      // comparison with the hexadecimal form in the table.
      EXPECT_EQ(static_cast<unsigned int>(*hr), *c.expected);
    }
  }
}

}  // namespace
}  // namespace tw
