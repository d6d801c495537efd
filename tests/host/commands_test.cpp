// Command texts, quoting and encoding, and the shape of every command the operations build.
#include <gtest/gtest.h>

#include <chrono>

#include "base/log.h"
#include "base/text.h"
#include "host/app_control.h"
#include "host/commands.h"
#include "host/environment_checks.h"
#include "host/installation.h"
#include "host/powershell.h"
#include "host/shortcut.h"

namespace tw {
namespace {

TEST(PsEncode, Cases) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"abc", "YQBiAGMA"},
      {"", ""},
      {"\xF0\x9F\x98\x80", "PdgA3g=="},  // U+1F600: surrogate pair D83D DE00, four bytes
      {"a\xFF", "YQD9/w=="},             // invalid byte → U+FFFD
      {"张", "IF8="},
      {"ab", "YQBiAA=="},
  };
  for (const auto& c : cases) EXPECT_EQ(psEncode(c.in), c.out) << c.in;
}

TEST(ExitStatusText, DecimalBelow65536ElseLowerHex) {
  EXPECT_EQ(exitStatusText(1), "exit status 1");
  EXPECT_EQ(exitStatusText(65535), "exit status 65535");
  EXPECT_EQ(exitStatusText(65536), "exit status 0x10000");
  EXPECT_EQ(exitStatusText(0xC0000005u), "exit status 0xc0000005");
  EXPECT_EQ(exitStatusText(0x80073CF3u), "exit status 0x80073cf3");
}

// The reader side of the Windows rules for every argument after the program name
// (CommandLineToArgvW and the C runtime agree on these).
std::vector<std::string> splitArgs(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t bs = 0;
      while (i < line.size() && line[i] == '\\') ++bs, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(bs / 2, '\\');
        if (bs % 2) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';  // "" inside quotes
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(bs, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    out.push_back(arg);
  }
}

TEST(QuoteWindowsArg, ExactFormsAndRoundTrip) {
  const struct {
    std::string in, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"line1\nline2", "\"line1\nline2\""},
      {"张三 O'Neil", "\"张三 O'Neil\""},
  };
  std::vector<std::string> all;
  for (const auto& c : cases) {
    EXPECT_EQ(quoteWindowsArg(c.in), c.quoted) << c.in;
    all.push_back(c.in);
  }
  const std::string line = buildWindowsCommandLine("C:\\Program Files\\x.exe", all);
  ASSERT_TRUE(line.starts_with("\"C:\\Program Files\\x.exe\" "));
  EXPECT_EQ(splitArgs(line.substr(line.find("\" ") + 2)), all);
}

TEST(PsSingleQuoteEscape, DoublesEveryQuoteThatEndsAString) {
  EXPECT_EQ(psSingleQuoteEscape("O'Neil"), "O''Neil");
  EXPECT_EQ(psSingleQuoteEscape("O\u2019Neil \u2018x\u201A\u201B"), "O\u2019\u2019Neil \u2018\u2018x\u201A\u201A\u201B\u201B");
  EXPECT_EQ(psSingleQuoteEscape("\"$(x)`;张"), "\"$(x)`;张");
  EXPECT_EQ(installCommand("C:\\Users\\O'Neil\\a.msix"),
            "try{[Console]::OutputEncoding=[System.Text.Encoding]::UTF8}catch{}; Add-AppxPackage -Path "
            "'C:\\Users\\O''Neil\\a.msix'");
}

TEST(ShortcutScript, LastLinesWithAndWithoutIconFile) {
  const std::string withIcon = shortcutScript("Fam!App", "C:\\Users\\O'Neil\u2019s\\AppData\\Roaming\\Quillmarsh\\chatgpt.ico");
  EXPECT_TRUE(withIcon.ends_with(
      "\n$shortcut.IconLocation = 'C:\\Users\\O''Neil\u2019\u2019s\\AppData\\Roaming\\Quillmarsh\\chatgpt.ico, 0'\n"
      "$shortcut.Save()\n"))
      << withIcon;
  EXPECT_EQ(withIcon.find("$iconPath"), std::string::npos);
  EXPECT_TRUE(withIcon.starts_with("\n$aumid = 'Fam!App'\n"));

  const std::string without = shortcutScript("Fam!App", "");
  EXPECT_TRUE(without.ends_with("\nif ($iconPath) { $shortcut.IconLocation = \"$iconPath, 0\" }\n$shortcut.Save()\n"))
      << without;
  EXPECT_NE(without.find("\n$shortcut.Arguments = \"shell:AppsFolder\\$aumid\"\n\n$iconPath = ''\n"),
            std::string::npos);
}

// The task the registration names, and only that one; "no task" is no failure, a refusal is.
TEST(CleanupTaskScript, RemovalFindsTheTaskByTheSameNameAndStopsOnARefusal) {
  const std::string removal = cleanupTaskRemovalScript();
  const std::string registration = cleanupTaskScript("C:\\x.exe", "OpenAI.Codex_2p2nqsd0c76g0");
  for (const char* line : {"$sid = [Security.Principal.WindowsIdentity]::GetCurrent().User.Value",
                           "$taskName = 'Quillmarsh-CodexShortcutCleanup-' + $sid"}) {
    EXPECT_TRUE(contains(removal, "\n" + std::string(line) + "\n")) << removal;
    EXPECT_TRUE(contains(registration, "\n" + std::string(line) + "\n"));
  }
  EXPECT_TRUE(contains(removal, "\nif (Get-ScheduledTask -TaskPath '\\' -TaskName $taskName -ErrorAction SilentlyContinue) {\n"
                                "    Unregister-ScheduledTask -TaskPath '\\' -TaskName $taskName -Confirm:$false "
                                "-ErrorAction Stop\n}\n"))
      << removal;
}

TEST(CleanupTaskScript, ProgramQuotedNameAndUserBySidBatteryAndTheOldTask) {
  const std::string script = cleanupTaskScript(
      "C:\\Users\\张三 O'Neil\u2019s\\AppData\\Local\\Programs\\Quillmarsh\\CodexShortcutCleanup.exe",
      "OpenAI.Codex-Beta_0123456789abc");
  const auto has = [&](const std::string& line) { return contains(script, "\n" + line + "\n"); };
  EXPECT_TRUE(has("$sid = [Security.Principal.WindowsIdentity]::GetCurrent().User.Value")) << script;
  EXPECT_TRUE(has("$taskName = 'Quillmarsh-CodexShortcutCleanup-' + $sid")) << script;
  // The program asks about the family this run found, handed over as the action's argument.
  EXPECT_TRUE(has("$action = New-ScheduledTaskAction -Execute '\"C:\\Users\\张三 O''Neil\u2019\u2019s\\AppData\\Local\\Programs"
                  "\\Quillmarsh\\CodexShortcutCleanup.exe\"' -Argument 'OpenAI.Codex-Beta_0123456789abc'"))
      << script;
  EXPECT_TRUE(has("$trigger = New-ScheduledTaskTrigger -AtLogOn -User $sid")) << script;
  EXPECT_TRUE(has("$principal = New-ScheduledTaskPrincipal -UserId $sid -LogonType Interactive -RunLevel Limited"));
  EXPECT_TRUE(has("$settings = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries "
                  "-ExecutionTimeLimit (New-TimeSpan -Minutes 1)"));
  // The old shared task goes only after the new one is in place, and only when the SID its own
  // XML stores is this user's; no account name is translated.
  const size_t registered = script.find("Register-ScheduledTask ");
  const size_t removed = script.find("Unregister-ScheduledTask -TaskPath '\\' -TaskName 'Quillmarsh-CodexShortcutCleanup' ");
  ASSERT_NE(registered, std::string::npos);
  ASSERT_NE(removed, std::string::npos);
  EXPECT_LT(registered, removed);
  EXPECT_TRUE(contains(script, "-Force -ErrorAction Stop | Out-Null\n"));
  EXPECT_TRUE(contains(script, "[xml](Export-ScheduledTask -TaskPath '\\' -TaskName 'Quillmarsh-CodexShortcutCleanup' "
                               "-ErrorAction Stop)).Task.Principals.Principal"));
  EXPECT_TRUE(has("    if ($owners.Count -eq 1 -and $owners[0] -is [string] -and $owners[0] -eq $sid) {"));
  EXPECT_FALSE(contains(script, "Translate")) << script;
  EXPECT_FALSE(contains(script, "NTAccount")) << script;
  EXPECT_EQ(script.find("powershell"), std::string::npos);

  // Without a family the action has no argument, as the tasks of earlier versions had.
  const std::string bare = cleanupTaskScript("C:\\p.exe", "");
  EXPECT_TRUE(contains(bare, "\n$action = New-ScheduledTaskAction -Execute '\"C:\\p.exe\"'\n")) << bare;
}

// Every command an operation builds: program, mode switch, collection mode and deadline.
struct Recorded {
  ProcessSpec job;
  std::chrono::steady_clock::time_point at;
};

TEST(Operations, EachCommandHasItsModeAndDeadline) {
  setDebugLogPath({});
  std::vector<Recorded> seen;
  std::vector<std::string> answers;  // one output per run, in order; missing → ""
  HostDeps deps;
  deps.env = [](const char*) { return std::string(); };
  deps.appIcon = [] { return std::span<const unsigned char>(); };
  deps.run = [&](const ProcessSpec& s) {
    seen.push_back({s, std::chrono::steady_clock::now()});
    ProcessResult r;
    if (seen.size() <= answers.size()) r.output = answers[seen.size() - 1];
    return r;
  };
  using std::chrono::seconds;
  struct Expect {
    const char* program;
    std::string mode;  // args[1]; "" for non-PowerShell programs
    Collect collect;
    int deadlineSeconds;  // 0: none
    bool hidden, wait;
  };
  auto check = [&](const char* what, std::vector<Expect> expected) {
    ASSERT_EQ(seen.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
      const ProcessSpec& s = seen[i].job;
      const Expect& e = expected[i];
      SCOPED_TRACE(std::string(what) + " run " + std::to_string(i));
      EXPECT_EQ(s.program, e.program);
      if (!e.mode.empty()) {
        ASSERT_EQ(s.args.size(), 3u);
        EXPECT_EQ(s.args[0], "-NoProfile");
        EXPECT_EQ(s.args[1], e.mode);
      }
      EXPECT_EQ(s.collect, e.collect);
      EXPECT_EQ(s.hidden, e.hidden);
      EXPECT_EQ(s.wait, e.wait);
      if (e.deadlineSeconds == 0) {
        EXPECT_FALSE(s.deadline.has_value());
      } else {
        ASSERT_TRUE(s.deadline.has_value());
        const auto left = *s.deadline - seen[i].at;
        EXPECT_GT(left, seconds(e.deadlineSeconds) - seconds(2));
        EXPECT_LE(left, seconds(e.deadlineSeconds));
      }
    }
    seen.clear();
    answers.clear();
  };
  const Expect query{"powershell", "-Command", Collect::output, 15, true, true};

  answers = {"Fam\r\n"};
  EXPECT_TRUE(isCodexInstalled(deps));
  check("isCodexInstalled", {query});

  // Detection asks by the package's folder, as the stop does; only a count above zero is "running".
  answers = {"2\r\n"};
  EXPECT_TRUE(isCodexRunning(deps));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].job.args.back(), runningQuery());
  check("isCodexRunning", {query});
  for (const char* none : {"0\r\n", "00", "", "two", "-1"}) {
    answers = {none};
    EXPECT_FALSE(isCodexRunning(deps)) << none;
    seen.clear();
  }

  // Where Windows installs apps: a drive's folder only.
  const struct {
    const char* output;
    std::optional<std::string> folder;
  } volumes[] = {{"D:\\WindowsApps\r\n", "D:\\WindowsApps"},
                 {"", std::nullopt},
                 {"\\\\?\\Volume{2f3c9a41-0000-0000-0000-100000000000}\\WindowsApps", std::nullopt},
                 {"WindowsApps", std::nullopt}};
  for (const auto& v : volumes) {
    answers = {v.output};
    EXPECT_EQ(appVolumeFolder(deps), v.folder) << v.output;
    check("appVolumeFolder", {query});
  }

  answers = {"Fam\n"};
  EXPECT_TRUE(launchCodex(deps).ok());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].job.args, std::vector<std::string>{"shell:AppsFolder\\Fam!App"});
  check("launchCodex", {query, {"explorer.exe", "", Collect::nothing, 0, false, false}});

  killCodex(deps);
  check("killCodex", {{"powershell", "-Command", Collect::nothing, 15, true, true}});

  answers = {"S-1-5-21-1-2-3-1001", "0"};
  EXPECT_EQ(msixEnvironmentWarning(deps), uacWarning);
  check("msixEnvironmentWarning", {query, query});

  // The elevated repair is the wizard's own request (run 3 of 5), owned by the window on screen.
  answers = {"Stopped", "", "Stopped", "Stopped"};
  std::vector<std::pair<size_t, ElevatedSpec>> elevated;  // runs before it, and the request
  static int progressWindow;
  deps.ownerWindow = [] { return static_cast<void*>(&progressWindow); };
  deps.runElevated = [&](const ElevatedSpec& e) -> Status {
    elevated.push_back({seen.size(), e});
    return makeError("start \"powershell\": The operation was canceled by the user.");
  };
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(ensureFirewallServiceRunning(deps).failed());
  ASSERT_EQ(elevated.size(), 1u);
  EXPECT_EQ(elevated[0].first, 3u);
  const ElevatedSpec& e = elevated[0].second;
  // Started by its full path below the system folder, never found through the user's PATH.
  EXPECT_EQ(e.program, "WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(e.args, (std::vector<std::string>{"-NoProfile", "-EncodedCommand", psEncode(repairScript())}));
  EXPECT_TRUE(e.hidden);
  EXPECT_EQ(e.ownerWindow, &progressWindow);
  EXPECT_GT(e.deadline - before, seconds(88));
  EXPECT_LE(e.deadline - before, seconds(90) + (std::chrono::steady_clock::now() - before));
  check("ensureFirewallServiceRunning",
        {query, {"powershell", "-EncodedCommand", Collect::nothing, 60, true, true}, query, query});

  EXPECT_TRUE(installPackage(deps, "C:\\p.msix").ok());
  check("installPackage", {{"powershell", "-Command", Collect::outputAndErrors, 180, true, true}});

  // Without a LOCALAPPDATA to hold the clean-up program there is no task to register.
  answers = {"Fam"};
  EXPECT_TRUE(createDesktopShortcut(deps).ok());
  check("createDesktopShortcut", {query, {"powershell", "-Command", Collect::outputAndErrors, 15, true, true}});
}

TEST(InstallPackage, ErrorTexts) {
  setDebugLogPath({});
  const struct {
    std::string output;
    Status error;
    std::string expected;
  } cases[] = {
      {"\r\n部署失败 0x80073D0A 防火墙\r\n", makeError("exit status 1"),
       "Windows 防火墙服务（mpssvc）未运行，系统拒绝安装 MSIX 应用（0x80073D0A）。\n请开启「Windows Defender "
       "Firewall」服务后重新运行本工具。\n\n部署失败 0x80073D0A 防火墙"},
      {"部署失败 0x80073d0a\r\n", makeError("exit status 1"), "exit status 1\n部署失败 0x80073d0a"},
      {"", makeError("start \"powershell\": not found"), "start \"powershell\": not found\n"},
      {"anything", ok, ""},
  };
  for (const auto& c : cases) {
    HostDeps deps;
    deps.run = [&](const ProcessSpec&) { return ProcessResult{c.output, c.error}; };
    const Status got = installPackage(deps, "C:\\p.msix");
    if (c.expected.empty()) {
      EXPECT_TRUE(got.ok());
      continue;
    }
    ASSERT_TRUE(got.failed());
    EXPECT_EQ(got->message, c.expected);
    if (!contains(c.expected, "mpssvc")) {
      ASSERT_TRUE(got->cause);
      EXPECT_EQ(got->cause->message, c.error->message);
    }
  }
}

TEST(IsARM64Host, EitherVariableExactlyArm64OrAnArm64Machine) {
  const struct {
    const char *arch, *wow;
    uint16_t native;  // 0: unknown (no IsWow64Process2)
    bool arm;
  } cases[] = {
      {"arm64", "", 0, true},
      {"AMD64", "", 0, false},
      {"x86", "ARM64", 0, true},
      {"ARM64 ", "", 0, false},
      {"AMD64", "", 0xAA64, true},  // the x64 wizard emulated on ARM64 Windows 11
      {"AMD64", "", 0x8664, false},
      {"x86", "AMD64", 0x8664, false},
  };
  for (const auto& c : cases) {
    HostDeps deps;
    deps.env = [&](const char* name) {
      return std::string(std::string(name) == "PROCESSOR_ARCHITECTURE" ? c.arch : c.wow);
    };
    deps.nativeMachine = [&] { return c.native; };
    EXPECT_EQ(isArm64Host(deps), c.arm) << c.arch << "/" << c.wow << "/" << c.native;
    EXPECT_EQ(packageFileName(deps), c.arm ? "ChatGPT-arm64.msix" : "ChatGPT-x64.msix");
  }
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// A run the runner ended at its deadline is no answer: the package query is asked once more
// with a longer deadline, and an install cut off is checked against the package list. A run
// that fails by itself is taken as it is, however long it took.
TEST(Deadlines, TimedOutRunsAreNotTakenForAnswers) {
  setDebugLogPath({});
  using std::chrono::seconds;
  const struct {
    const char* what;
    bool install;
    std::vector<std::string> answers;  // one per run; "!" = failed run, "T" = ended at its deadline
    bool ok;
    std::vector<int> deadlines;  // of every run, in seconds
  } cases[] = {
      {"query timed out, then answered", false, {"T", "Fam"}, true, {15, 60}},
      {"query timed out twice", false, {"T", "T"}, false, {15, 60}},
      {"query failed by itself", false, {"!"}, false, {15}},
      {"install cut off, package registered", true, {"T", "Fam"}, true, {180, 15}},
      {"install cut off, package not registered", true, {"T", ""}, false, {180, 15}},
      {"install failed by itself", true, {"!"}, false, {180}},
  };
  for (const auto& c : cases) {
    std::vector<int> deadlines;
    HostDeps deps;
    deps.run = [&](const ProcessSpec& s) {
      deadlines.push_back(int(std::chrono::round<seconds>(*s.deadline - std::chrono::steady_clock::now()).count()));
      const std::string& a = c.answers.at(deadlines.size() - 1);
      if (a == "!" || a == "T") return ProcessResult{"", makeError("exit status 1"), a == "T"};
      return ProcessResult{a, ok};
    };
    const bool done = c.install ? installPackage(deps, "C:\\p.msix").ok() : isCodexInstalled(deps);
    EXPECT_EQ(done, c.ok) << c.what;
    EXPECT_EQ(deadlines, c.deadlines) << c.what;
  }
}

// The machine's dependencies carry the program's own icon for the icon file.
TEST(SystemHostDeps, CarriesTheIconFile) {
  const auto icon = systemHostDeps().appIcon();
  ASSERT_GE(icon.size(), 6u);
  EXPECT_EQ(std::vector<unsigned char>(icon.begin(), icon.begin() + 6),
            (std::vector<unsigned char>{0, 0, 1, 0, 7, 0}));  // reserved 0, type 1 (icon), 7 images
}

#ifdef _WIN32
// IsWow64Process2 is found at run time: Wine, like Windows on an x64 machine, reports AMD64.
TEST(SystemHostDeps, AsksTheSystemForItsNativeMachine) {
  EXPECT_EQ(systemHostDeps().nativeMachine(), 0x8664);
  EXPECT_FALSE(isArm64Host(systemHostDeps()));
}
#endif

}  // namespace
}  // namespace tw
