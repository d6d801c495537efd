// The Windows operations against the simulated Windows tools (under Wine), one table per
// group: app presence/stop/launch, environment checks and firewall repair, installation,
// shortcut and clean-up task.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/env.h"
#include "base/log.h"
#include "base/fs_path.h"
#include "base/text.h"
#include "host/app_control.h"
#include "host/commands.h"
#include "host/environment_checks.h"
#include "host/installation.h"
#include "host/shortcut.h"
#include "support/json.h"
#include "support/test_files.h"

namespace tw {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

std::string winPath(std::string p) {
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

using testing::readFile;

class Sim : public ::testing::Test {
 protected:
  fs::path dir;
  std::string oldPath;
  HostDeps deps;
  std::map<std::string, std::string> env;

  void SetUp() override {
    static int counter = 0;
    dir = fs::temp_directory_path() /
          pathFromUtf8("tw-host-ops-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter));
    fs::create_directories(dir);
    oldPath = getEnv("PATH");
    setPath(winPath(TW_SIMTOOLS_BIN) + ";C:\\windows\\system32;C:\\windows");
    SetEnvironmentVariableW(L"TW_SIM_STATE", (dir / "state.json").c_str());
    SetEnvironmentVariableW(L"TW_SIM_JOURNAL", (dir / "journal.jsonl").c_str());
    setDebugLogPath(pathToUtf8(dir / "log.txt"));
    deps = systemHostDeps();
    deps.env = [this](const char* name) {
      auto it = env.find(name);
      return it != env.end() ? it->second : getEnv(name);
    };
  }
  void TearDown() override {
    setPath(oldPath);
    setDebugLogPath({});
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static void setPath(const std::string& p) { SetEnvironmentVariableW(L"PATH", toWide(p).c_str()); }

  // A fresh machine: the state given, an empty journal and an empty log.
  void machine(const std::string& json) {
    std::ofstream(dir / "state.json", std::ios::binary | std::ios::trunc) << json;
    std::error_code ec;
    fs::remove(dir / "journal.jsonl", ec);
    fs::remove(dir / "log.txt", ec);
  }
  testing::Json state() { return testing::parseJson(readFile(dir / "state.json")); }
  std::vector<testing::Json> journal() {
    std::vector<testing::Json> out;
    std::istringstream in(readFile(dir / "journal.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(testing::parseJson(line));
    return out;
  }
  std::vector<std::string> matches() {
    std::vector<std::string> out;
    for (const testing::Json& j : journal()) out.push_back(j.find("match")->s);
    return out;
  }
  std::vector<std::string> logLines() {
    std::vector<std::string> out;
    std::istringstream in(readFile(dir / "log.txt"));
    for (std::string line; std::getline(in, line);) out.push_back(line.size() > 15 ? line.substr(15) : line);
    return out;
  }
  std::string path(const std::string& relative) { return pathToUtf8(dir / pathFromUtf8(relative)); }
  static std::string q(const std::string& s) { return testing::quoteJson(s); }
  // Explorer is started without waiting; its effects arrive later.
  static bool eventually(const std::function<bool()>& done) {
    for (auto until = steady_clock::now() + seconds(30); steady_clock::now() < until;
         std::this_thread::sleep_for(milliseconds(100)))
      if (done()) return true;
    return done();
  }
};

TEST_F(Sim, EnvironmentWarning) {
  const struct {
    const char* sid;
    const char* lua;  // JSON value
    const char* expected;
    std::vector<std::string> runs;
  } cases[] = {
      {"S-1-5-21-1004336348-1177238915-682003330-500", "0", administratorWarning, {"accountQuery"}},
      {"S-1-5-21-1004336348-1177238915-682003330-1001", "0", uacWarning, {"accountQuery", "uacQuery"}},
      {"S-1-5-21-1004336348-1177238915-682003330-1001", "1", "", {"accountQuery", "uacQuery"}},
      {"S-1-5-21-1004336348-1177238915-682003330-1001", "null", "", {"accountQuery", "uacQuery"}},
      {"S-1-5-18", "0", uacWarning, {"accountQuery", "uacQuery"}},
  };
  for (const auto& c : cases) {
    machine(std::string("{\"sid\": \"") + c.sid + "\", \"enable_lua\": " + c.lua + "}");
    EXPECT_EQ(msixEnvironmentWarning(deps), c.expected) << c.sid << " " << c.lua;
    EXPECT_EQ(matches(), c.runs) << c.sid << " " << c.lua;
    EXPECT_EQ(logLines(), std::vector<std::string>{});
  }
}

TEST_F(Sim, FirewallRepair) {
  const std::string stopped = "防火墙服务未运行，尝试直接恢复", direct = "防火墙服务已直接恢复",
                    failed = "直接恢复失败，尝试提权恢复", elevated = "防火墙服务已提权恢复", never = "防火墙服务无法恢复";
  const struct {
    const char* state;
    bool ok;
    std::vector<std::string> log, runs;
  } cases[] = {
      {R"({"firewall": "running"})", true, {}, {"serviceStatusQuery"}},
      {R"({"firewall": "Stopped", "firewall_after_direct": "Running"})", true, {stopped, direct},
       {"serviceStatusQuery", "directRepair", "serviceStatusQuery"}},
      {R"({"firewall": "StartPending", "firewall_after_elevated": "Running"})", true, {stopped, failed, elevated},
       {"serviceStatusQuery", "directRepair", "serviceStatusQuery", "elevatedRepair", "serviceStatusQuery"}},
      {R"({"firewall": "", "firewall_after_direct": "Stopped"})", false, {stopped, failed, never},
       {"serviceStatusQuery", "directRepair", "serviceStatusQuery", "elevatedRepair", "serviceStatusQuery"}},
  };
  for (const auto& c : cases) {
    machine(c.state);
    const Status s = ensureFirewallServiceRunning(deps);
    EXPECT_EQ(s.ok(), c.ok) << c.state;
    if (s.failed()) {
      EXPECT_EQ(s->message, firewallError);
    }
    EXPECT_EQ(logLines(), c.log) << c.state;
    EXPECT_EQ(matches(), c.runs) << c.state;
    // The same script both times: first through the runner, then through the shell's elevation
    // request, started by this process itself (no PowerShell in between).
    for (const testing::Json& j : journal()) {
      const std::string m = j.find("match")->s;
      if (m != "directRepair" && m != "elevatedRepair") continue;
      EXPECT_EQ(j.find("text")->s, repairScript());
      EXPECT_EQ(j.find("shell")->b, m == "elevatedRepair");
      EXPECT_EQ(asciiLower(j.find("parent")->s), "host_operations_test.exe");
      // The elevated one is Windows PowerShell's own file below System32 (where the test prefix
      // has the stand-in too), not the first powershell on PATH, which the direct repair runs.
      const std::string program = asciiLower(j.find("argv")->items.at(0).s);
      if (m == "elevatedRepair") {
        EXPECT_EQ(program, "c:\\windows\\system32\\windowspowershell\\v1.0\\powershell.exe");
      } else {
        EXPECT_EQ(program, asciiLower(winPath(TW_SIMTOOLS_BIN)) + "\\powershell.exe");
      }
    }
  }
}

// The app's processes are those run from its installed package's folder, whatever their names:
// the Codex CLI's codex.exe from the user's npm folder is not the app.
TEST_F(Sim, AppProcessesAreThoseRunFromThePackageFolder) {
  const std::string cli =
      R"({"name": "codex.exe", "path": "C:\\Users\\tester\\AppData\\Roaming\\npm\\node_modules\\@openai\\codex\\codex.exe"})";
  const struct {
    std::string state;
    bool running;
  } cases[] = {{R"({"installed": true, "processes": ["ChatGPT.exe"]})", true},
               {R"({"installed": true, "processes": ["CODEX.EXE"]})", true},
               {R"({"installed": true, "processes": [)" + cli + "]}", false},
               {R"({"installed": true, "processes": ["mycodex.exe", "explorer.exe", "notepad.exe"]})", false},
               {R"({"installed": false, "processes": ["ChatGPT.exe"]})", false},
               {R"({"installed": true, "install_location": "D:\\WindowsApps\\OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0",)"
                R"( "processes": [{"name": "Helper.exe", "path": "d:\\windowsapps\\openai.codex_26.1.0.0_x64__2p2nqsd0c76g0\\app\\Helper.exe"}]})",
                true},
               {"{}", false}};
  for (const auto& c : cases) {
    machine(c.state);
    EXPECT_EQ(isCodexRunning(deps), c.running) << c.state;
    EXPECT_EQ(matches(), std::vector<std::string>{"runningQuery"}) << c.state;
  }
}

TEST_F(Sim, PackageQuery) {
  const std::string fallback = "查询 PackageFamilyName 失败，退回常量 OpenAI.Codex_2p2nqsd0c76g0";
  const struct {
    const char* state;
    bool installed;
    std::string family;
    std::vector<std::string> log;
  } cases[] = {
      {R"({"installed": true, "family": "OpenAI.Codex_abc123"})", true, "OpenAI.Codex_abc123",
       {"isCodexInstalled: 查询开始", "isCodexInstalled: 查询结束，err=<nil>"}},
      {R"({"installed": false})", false, "OpenAI.Codex_2p2nqsd0c76g0",
       {"isCodexInstalled: 查询开始", "isCodexInstalled: 查询结束，err=<nil>", fallback}},
      {R"({"installed": true, "family_query_output": "\r\n   \r\n\r\n"})", false, "OpenAI.Codex_2p2nqsd0c76g0",
       {"isCodexInstalled: 查询开始", "isCodexInstalled: 查询结束，err=<nil>", fallback}},
  };
  for (const auto& c : cases) {
    machine(c.state);
    EXPECT_EQ(isCodexInstalled(deps), c.installed) << c.state;
    EXPECT_EQ(resolvePackageFamily(deps), c.family) << c.state;
    EXPECT_EQ(logLines(), c.log) << c.state;
  }

  // No PowerShell on PATH: no answer, with the start error in the log.
  machine(R"({"installed": true})");
  setPath("C:\\windows\\system32;C:\\windows");
  EXPECT_FALSE(isCodexInstalled(deps));
  EXPECT_EQ(resolvePackageFamily(deps), "OpenAI.Codex_2p2nqsd0c76g0");
  const auto log = logLines();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(startsWith(log[1], "isCodexInstalled: 查询结束，err=start \"powershell\": ")) << log[1];
  EXPECT_EQ(log[2], fallback);
}

TEST_F(Sim, LaunchThenStop) {
  const std::string profile = path("Roaming\\Codex\\web\\Codex");
  machine(R"({"installed": true, "family": "OpenAI.Codex_abc123", "profile_delay_ms": 300, "processes": ["notepad.exe"], "profile_dir": )" +
          q(profile) + "}");
  EXPECT_TRUE(launchCodex(deps).ok());
  ASSERT_TRUE(eventually([&] { return journal().size() == 2; }));
  const auto j = journal();
  EXPECT_EQ(j[1].find("tool")->s, "explorer");
  EXPECT_EQ(j[1].find("argv")->items.at(1).s, "shell:AppsFolder\\OpenAI.Codex_abc123!App");
  EXPECT_EQ(j[1].find("match")->s, "launch");
  EXPECT_TRUE(isCodexRunning(deps));
  const fs::path storage = pathFromUtf8(profile) / "Default" / "Local Storage";
  EXPECT_TRUE(eventually([&] { return fs::exists(storage); }));

  // The stop script ends every process run from the package's folder, and no other: not the CLI
  // nor another program's crash reporter, whatever their names.
  auto s = state();
  testing::Json& list = s.set("processes", testing::Json::array());
  for (const char* p : {"notepad.exe", "ChatGPT.exe", "CODEX.exe", "node_repl.exe", "crashpad_handler.exe",
                        "codex-computer-use.exe", "mycodex.exe"})
    list.items.push_back(testing::Json::str(p));
  const std::string others =
      R"([{"name": "codex.exe", "path": "C:\\Users\\tester\\AppData\\Roaming\\npm\\codex.exe"},)"
      R"( {"name": "crashpad_handler.exe", "path": "C:\\Program Files\\Contoso Chat\\crashpad_handler.exe"}])";
  for (const testing::Json& p : testing::parseJson(others).items) list.items.push_back(p);
  std::ofstream(dir / "state.json", std::ios::binary | std::ios::trunc) << testing::dumpJson(s);
  killCodex(deps);
  std::vector<std::string> left;
  const testing::Json after = state();
  for (const auto& p : after["processes"].items) left.push_back(p.type == testing::Json::String ? p.s : p["path"].s);
  EXPECT_EQ(left, (std::vector<std::string>{"notepad.exe", "mycodex.exe", "C:\\Users\\tester\\AppData\\Roaming\\npm\\codex.exe",
                                            "C:\\Program Files\\Contoso Chat\\crashpad_handler.exe"}));

  // Explorer is handed the request even when the package is not there.
  machine(R"({"installed": false})");
  EXPECT_TRUE(launchCodex(deps).ok());
  EXPECT_TRUE(eventually([&] {
    const auto m = matches();
    return !m.empty() && m.back() == "launchNotInstalled";
  }));
}

TEST_F(Sim, InstallTask) {
  const std::string refusal = "Windows 防火墙服务（mpssvc）未运行，系统拒绝安装 MSIX 应用（0x80073D0A）。\n";
  const struct {
    const char* outcome;
    const char* errorStart;  // nullptr: success
    std::vector<std::string> log;
  } cases[] = {
      {"success", nullptr, {"安装完成"}},
      {"firewall", refusal.c_str(), {}},
      {"firewall_lower", "exit status 1\n", {}},
      {"fail", "ChatGPT 依赖的系统组件（框架）缺失", {}},  // 0x80073CF3 put into words
  };
  // A user folder with both kinds of apostrophe and Chinese.
  const std::string package = path("张三 O'Neil\u2019s\\ChatGPT-x64.msix");
  for (const auto& c : cases) {
    machine(std::string("{\"install_outcome\": \"") + c.outcome + "\"}");
    fs::create_directories(pathFromUtf8(package).parent_path());
    std::ofstream(pathFromUtf8(package), std::ios::binary) << "MSIX";
    const Status s = runInstallTask(deps, package);
    if (!c.errorStart) {
      EXPECT_TRUE(s.ok()) << c.outcome << ": " << s->message;
      EXPECT_TRUE(state().find("installed")->b);
    } else {
      ASSERT_TRUE(s.failed()) << c.outcome;
      EXPECT_TRUE(startsWith(s->message, c.errorStart)) << s->message;
      EXPECT_TRUE(contains(asciiLower(s->message), "0x80073")) << s->message;
    }
    EXPECT_EQ(logLines(), c.log) << c.outcome;
    // Whether the package goes is the wizard's decision, taken after the install.
    EXPECT_TRUE(fs::exists(pathFromUtf8(package))) << c.outcome;
    const auto j = journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].find("package_path")->s, package);
  }
}

// A query that outlives its deadline is asked once more with the longer one. The deadlines
// are shortened here; the simulated query sleeps past the first one.
TEST_F(Sim, SlowPackageQuery) {
  const std::string start = "isCodexInstalled: 查询开始", timedOut = "isCodexInstalled: 查询超时，延长时限再查一次",
                    killed = "isCodexInstalled: 查询结束，err=exit status 1", answered = "isCodexInstalled: 查询结束，err=<nil>";
  const struct {
    int hangs;
    seconds retry;
    bool installed;
    std::vector<std::string> log;
  } cases[] = {
      {1, seconds(30), true, {start, killed, timedOut, answered}},
      {2, seconds(4), false, {start, killed, timedOut, killed}},
  };
  deps.deadlines.packageQuery = seconds(5);  // room for a slow Wine start before the sleep begins
  for (const auto& c : cases) {
    deps.deadlines.packageQueryRetry = c.retry;
    machine(R"({"installed": true, "family_query_hang_ms": 120000, "family_query_hangs": )" + std::to_string(c.hangs) +
            "}");
    const auto t0 = steady_clock::now();
    EXPECT_EQ(isCodexInstalled(deps), c.installed) << c.hangs;
    EXPECT_LT(steady_clock::now() - t0, seconds(60));
    EXPECT_EQ(logLines(), c.log) << c.hangs;
    EXPECT_EQ(matches(), (std::vector<std::string>{"packageFamilyQuery", "packageFamilyQuery"}));
  }
}

// An installation cut off at its deadline while the deployment service carries on: a package
// that got registered counts as installed.
TEST_F(Sim, InstallCutOffAtItsDeadline) {
  const std::string timedOut = "installMSIXRaw: 安装超时，查询应用包是否已注册";
  const std::vector<std::string> query = {"isCodexInstalled: 查询开始", "isCodexInstalled: 查询结束，err=<nil>"};
  const struct {
    const char* outcome;
    bool ok;
    std::vector<std::string> log;
  } cases[] = {
      {"hang", false, {timedOut, query[0], query[1]}},
      {"slow", true, {timedOut, query[0], query[1], "installMSIXRaw: 应用包已注册，视为安装完成"}},
  };
  deps.deadlines.install = seconds(6);
  for (const auto& c : cases) {
    machine(std::string(R"({"install_hang_ms": 120000, "install_outcome": ")") + c.outcome + "\"}");
    const auto t0 = steady_clock::now();
    const Status s = installPackage(deps, path("a.msix"));
    EXPECT_LT(steady_clock::now() - t0, seconds(60));
    EXPECT_EQ(s.ok(), c.ok) << c.outcome;
    if (s.failed()) {
      EXPECT_EQ(s->message, "exit status 1\n");
    }
    EXPECT_EQ(logLines(), c.log) << c.outcome;
    EXPECT_EQ(matches(), (std::vector<std::string>{"installCommand", "packageFamilyQuery"}));
  }
}

TEST_F(Sim, DesktopShortcut) {
  const std::vector<std::string> fullLog = {
      "createDesktopShortcut: 查询 PackageFamilyName", "createDesktopShortcut: 查询完成，pfn=OpenAI.Codex_q7x3r1k9m2p4t",
      "createDesktopShortcut: 开始写快捷方式",        "createDesktopShortcut: 写快捷方式结束，err=<nil>",
      "createDesktopShortcut: 开始注册清理计划任务",  "createDesktopShortcut: 计划任务注册结束"};
  const std::string desktop = path("Desktop");
  const std::string base = R"({"installed": true, "family": "OpenAI.Codex_q7x3r1k9m2p4t", "desktop": )" + q(desktop);
  static const unsigned char iconBytes[] = {0, 0, 1, 0, 7, 0, 'i', 'c', 'o'};
  deps.appIcon = [] { return std::span<const unsigned char>(iconBytes); };
  const fs::path lnk = pathFromUtf8(desktop) / "ChatGPT.lnk";
  static std::string program = "MZ clean-up v2";
  deps.cleanupProgram = [] { return std::span(reinterpret_cast<const unsigned char*>(program.data()), program.size()); };
  env["LOCALAPPDATA"] = path("张三 O'Neil\\Local");
  const std::string placed = env["LOCALAPPDATA"] + "\\Programs\\Quillmarsh\\CodexShortcutCleanup.exe";

  // Icon written into a roaming folder with both kinds of apostrophe.
  env["APPDATA"] = path("O'Neil\u2019s\\Roaming");
  machine(base + "}");
  EXPECT_TRUE(createDesktopShortcut(deps).ok());
  const std::string icon = env["APPDATA"] + "\\Quillmarsh\\chatgpt.ico";
  EXPECT_EQ(readFile(pathFromUtf8(icon)), std::string(reinterpret_cast<const char*>(iconBytes), sizeof iconBytes));
  EXPECT_EQ(logLines(), fullLog);
  EXPECT_EQ(matches(), (std::vector<std::string>{"packageFamilyQuery", "shortcutScript", "cleanupTaskScript"}));
  EXPECT_EQ(journal()[1].find("icon_path")->s, icon);
  EXPECT_EQ(readFile(lnk), "target=explorer.exe\r\narguments=shell:AppsFolder\\OpenAI.Codex_q7x3r1k9m2p4t!App\r\nicon=" + icon +
                              ", 0\r\n");
  EXPECT_TRUE(state().find("task_registered")->b);
  // The task starts the program put into the user's program folder.
  EXPECT_EQ(readFile(pathFromUtf8(placed)), program);
  EXPECT_EQ(journal()[2].find("program_path")->s, placed);
  EXPECT_EQ(state().find("task_program")->s, placed);
  // ... and hands it the family this run found, not the fixed one.
  EXPECT_EQ(state().find("task_argument")->s, "OpenAI.Codex_q7x3r1k9m2p4t");

  {
    // An up-to-date copy is left as it is: held open without sharing, as a running program is,
    // it would refuse to be replaced.
    HANDLE running = CreateFileW(pathFromUtf8(placed).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE);
    machine(base + "}");
    EXPECT_TRUE(createDesktopShortcut(deps).ok());
    CloseHandle(running);
    EXPECT_EQ(logLines(), fullLog);
    EXPECT_EQ(state().find("task_program")->s, placed);
  }
  // An older copy is replaced.
  std::ofstream(pathFromUtf8(placed), std::ios::binary | std::ios::trunc) << "MZ clean-up v1, longer than v2";
  machine(base + "}");
  EXPECT_TRUE(createDesktopShortcut(deps).ok());
  EXPECT_EQ(readFile(pathFromUtf8(placed)), program);
  EXPECT_EQ(logLines(), fullLog);

  // No program folder to be had (a file stands in its place): no task that would start nothing.
  std::ofstream(dir / "Local-file") << "x";
  env["LOCALAPPDATA"] = path("Local-file");
  machine(base + "}");
  EXPECT_TRUE(createDesktopShortcut(deps).ok());
  EXPECT_EQ(matches(), (std::vector<std::string>{"packageFamilyQuery", "shortcutScript"}));
  const std::vector<std::string> noProgram = logLines();
  ASSERT_EQ(noProgram.size(), fullLog.size() + 1);
  EXPECT_TRUE(noProgram[5].starts_with("registerCleanupTask: 清理程序写入失败：")) << noProgram[5];
  EXPECT_EQ(noProgram[6], fullLog[5]);
  EXPECT_EQ(state().find("task_registered"), nullptr);
  env["LOCALAPPDATA"] = path("张三 O'Neil\\Local");

  // A roaming folder that cannot hold the icon: the search block, and no icon found.
  std::ofstream(dir / "not-a-folder") << "x";
  env["APPDATA"] = path("not-a-folder");
  machine(base + "}");
  EXPECT_TRUE(createDesktopShortcut(deps).ok());
  EXPECT_TRUE(journal()[1].find("icon_path")->isNull());
  EXPECT_EQ(readFile(lnk), "target=explorer.exe\r\narguments=shell:AppsFolder\\OpenAI.Codex_q7x3r1k9m2p4t!App\r\nicon=\r\n");
  EXPECT_EQ(logLines(), fullLog);

  // The shared task of earlier versions: the name Windows gives for its principal ("tester")
  // would translate to this user, but only the SID its definition stores counts.
  const struct {
    const char* stored;
    bool removed;
  } legacy[] = {{"S-1-5-21-1004336348-1177238915-682003330-1001", true},
                {"S-1-5-21-1004336348-1177238915-682003330-1002", false},
                {"DESKTOP-1\\tester", false}};
  for (const auto& c : legacy) {
    SCOPED_TRACE(c.stored);
    machine(base + R"(, "sid": "S-1-5-21-1004336348-1177238915-682003330-1001", "legacy_task": {"name": "tester", "stored": )" +
            q(c.stored) + "}}");
    EXPECT_TRUE(createDesktopShortcut(deps).ok());
    EXPECT_EQ(state().find("legacy_task_removed") != nullptr, c.removed);
    std::vector<std::string> want = fullLog;
    if (!c.removed)
      want.insert(want.begin() + 5, "registerCleanupTask: " + legacyTaskLeftNote() + c.stored);
    EXPECT_EQ(logLines(), want);
  }

  // A family of another form than a package family's (a damaged answer) registers no task: asked
  // about it, the program would take the shortcut away while the app is installed.
  machine(R"({"installed": true, "family": "OpenAI.Codex_abc123", "desktop": )" + q(desktop) + "}");
  EXPECT_TRUE(createDesktopShortcut(deps).ok());
  EXPECT_EQ(matches(), (std::vector<std::string>{"packageFamilyQuery", "shortcutScript"}));
  EXPECT_EQ(state().find("task_registered"), nullptr);
  EXPECT_TRUE(contains(readFile(dir / "log.txt"), "] registerCleanupTask: PackageFamilyName 格式不对，不注册计划任务：OpenAI.Codex_abc123\n"));

  // A failed shortcut script: its error in the log, and no task.
  machine(base + R"(, "shortcut_outcome": "fail"})");
  const Status s = createDesktopShortcut(deps);
  ASSERT_TRUE(s.failed());
  EXPECT_EQ(s->message, "exit status 1");
  EXPECT_EQ(logLines(), (std::vector<std::string>{fullLog[0], fullLog[1], fullLog[2],
                                                  "createDesktopShortcut: 写快捷方式结束，err=exit status 1"}));
  EXPECT_EQ(state().find("task_registered"), nullptr);

  // A refused registration leaves its reason in the log, between the two lines around it.
  machine(base + R"(, "task_outcome": "denied"})");
  EXPECT_TRUE(createDesktopShortcut(deps).ok());
  const std::string log = readFile(dir / "log.txt");
  EXPECT_TRUE(contains(log, "] createDesktopShortcut: 开始注册清理计划任务\n") &&
              contains(log, "] registerCleanupTask: Register-ScheduledTask : 拒绝访问。\r\n(32,1):UserId:\r\n所在位置 行:10 字符: 1\n") &&
              endsWith(log, "] createDesktopShortcut: 计划任务注册结束\n"))
      << log;
  EXPECT_EQ(state().find("task_registered"), nullptr);
}

}  // namespace
}  // namespace tw
