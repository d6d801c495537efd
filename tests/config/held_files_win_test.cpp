// writeConfig on a Windows file system where other programs hold the user's files for a while
// and the swap fails half way. Chosen error sequences come through base's file seam; the real
// holders are handles of this process opened with the sharing a scanner or sync client uses
// (Wine enforces sharing modes as Windows does). The clock is virtual: the waits cost nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/fs_path.h"
#include "base/log.h"
#include "base/text.h"
#include "base/win32.h"
#include "config/auth_json.h"
#include "config/config_toml.h"
#include "config/write_config.h"
#include "support/test_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kUserConfig =
    "# 我的设置\r\nmodel = \"o3\"\r\n[mcp_servers.files]\r\ncommand = \"npx\"\r\n[profiles.fast]\r\nmodel = \"gpt-5-mini\"\r\n";
const std::string kUserAuth = "{\"auth_mode\": \"chatgpt\", \"tokens\": {\"id_token\": \"signed in\"}}\n";

using testing::exists;
using testing::put;
using testing::slurp;

// A virtual clock for the seam: every pause moves it on and is recorded.
struct VirtualClock {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::milliseconds> pauses;
  std::function<void()> onPause;  // runs after each pause (a holder letting go, say)
  std::chrono::milliseconds elapsed() const { return std::chrono::duration_cast<std::chrono::milliseconds>(now - std::chrono::steady_clock::time_point{}); }
};

class HeldFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = joinPath(pathToUtf8(fs::temp_directory_path()),
                     "tw-held-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    home_ = joinPath(root_, "张三 O'Neil");
    codex_ = joinPath(home_, ".codex");
    ASSERT_FALSE(createDirectories(codex_).failed());
    testing::setEnv("USERPROFILE", home_);
    log_ = joinPath(root_, "debug.log");
    setDebugLogPath(log_);
    put(file("config.toml"), kUserConfig);
    put(file("auth.json"), kUserAuth);
    FileSeam seam;
    seam.now = [this] { return clock_.now; };
    seam.sleep = [this](std::chrono::milliseconds d) {
      clock_.now += d;
      clock_.pauses.push_back(d);
      if (clock_.onPause) clock_.onPause();
    };
    seam.fault = [this](const FileStepCall& call) -> unsigned long { return fault_ ? fault_(call) : 0; };
    setFileSeamForTesting(std::move(seam));
  }
  void TearDown() override {
    setFileSeamForTesting({});
    setDebugLogPath({});
    std::error_code ec;
    fs::remove_all(pathFromUtf8(root_), ec);
  }

  std::string file(std::string_view name) const { return joinPath(codex_, name); }
  std::string logText() const { return exists(log_) ? slurp(log_) : std::string(); }

  // Every name in the Codex home, kept copies shown by what they copy ("config.toml.bak") and the
  // wizard's own names by their kind ("config.toml.old", "config.toml.other").
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(pathFromUtf8(codex_))) {
      std::string name = pathToUtf8(e.path().filename());
      if (name.ends_with(".bak")) name = name.substr(0, name.find('.', name.find('.') + 1)) + ".bak";
      if (const size_t ours = name.find(".tw-"); ours != std::string::npos)
        name = name.substr(0, ours) + name.substr(name.rfind('.'));
      out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string keptCopyOf(const std::string& name) const {
    for (const auto& e : fs::directory_iterator(pathFromUtf8(codex_))) {
      const std::string n = pathToUtf8(e.path().filename());
      if (n.starts_with(name + ".") && n.ends_with(".bak")) return slurp(pathToUtf8(e.path()));
    }
    return "<no copy>";
  }

  std::string root_, home_, codex_, log_;
  VirtualClock clock_;
  std::function<unsigned long(const FileStepCall&)> fault_;
};

// The step's calls on the files whose path ends with `suffix` ("config.toml", ".tmp" for the
// temporary file, ".bak" for the kept copy, ".old" for the wizard's name of the old file) answered from a
// list of codes; after the list the step runs, or with `forever` the last code stays.
// `sideEffect` runs before a non-zero answer and stands for what the failed call left.
struct Script {
  FileStep step;
  std::string suffix;
  std::vector<unsigned long> codes;
  bool forever = false;
  std::function<void(const FileStepCall&)> sideEffect{};
  size_t calls = 0;

  unsigned long answer(const FileStepCall& call) {
    if (call.step != step || !call.path.ends_with(suffix)) return 0;
    const size_t i = calls++;
    const unsigned long code = i < codes.size() ? codes[i] : (forever ? codes.back() : 0);
    if (code && sideEffect) sideEffect(call);
    return code;
  }
};

void moveFile(const std::string& from, const std::string& to) {
  ASSERT_TRUE(MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), 0)) << from << " -> " << to;
}

constexpr int waitedOut = -1;

TEST_F(HeldFilesTest, ErrorSequencesThroughTheSeam) {
  const std::string merged = mergeConfigToml(kUserConfig);
  const std::string newAuth = serializeAuthFile({"apikey", "qm-k"});
  const std::string configPath = file("config.toml");
  struct Case {
    const char* what;
    Script script;
    std::string error;  // "" for success, else the whole text the user sees
    std::string config;  // config.toml afterwards
    std::string auth;    // auth.json afterwards
    std::vector<std::string> names;
    int pauses;           // or waitedOut: the error came only after the patience ran out
    std::string logLine;  // a line the diagnostic log must hold ("" for none)
  };
  const std::vector<std::string> bothKept = {"auth.json", "auth.json.bak", "config.toml", "config.toml.bak", "skills"};
  const std::vector<std::string> untouched = {"auth.json", "config.toml"};
  std::vector<Case> cases = {
      {"sharing violation x3 on the swap, then it goes through",
       {FileStep::Swap, "config.toml", {ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION}},
       "", merged, newAuth, bothKept, 3, "毫秒后完成：replace " + configPath + "\n"},
      {"sharing violation on the swap for ever",
       {FileStep::Swap, "config.toml", {ERROR_SHARING_VIOLATION}, true},
       "写入 config.toml 失败：replace " + configPath + ": " + windowsErrorText(ERROR_SHARING_VIOLATION), kUserConfig,
       kUserAuth, untouched, waitedOut, ""},
      {"ERROR_UNABLE_TO_MOVE_REPLACEMENT with the old file already gone",
       {FileStep::Swap, "config.toml", {ERROR_UNABLE_TO_MOVE_REPLACEMENT}, false,
        [](const FileStepCall& c) { ASSERT_TRUE(DeleteFileW(toWide(c.path).c_str())); }},
       "", merged, newAuth, bothKept, 0, "替换失败且原文件已不在，已放入新内容：" + configPath + "\n"},
      {"ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the old file under the wizard's name for it",
       {FileStep::Swap, "config.toml", {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2}, false,
        [](const FileStepCall& c) { moveFile(c.path, c.backup); }},
       "写入 config.toml 失败：replace " + configPath + ": " + windowsErrorText(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2),
       kUserConfig, kUserAuth, untouched, 0, "替换失败，已放回原文件：" + configPath + "\n"},
      {"ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 and another program's file at the path meanwhile",
       {FileStep::Swap, "config.toml", {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2}, false,
        [](const FileStepCall& c) {
          moveFile(c.path, c.backup);
          put(c.path, "synced = true\n");
        }},
       "写入 config.toml 失败：replace " + configPath + ": " + windowsErrorText(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2),
       kUserConfig, kUserAuth, {"auth.json", "config.toml", "config.toml.other"}, 0,
       "替换失败，已放回原文件：" + configPath + "\n"},
      {"ERROR_UNABLE_TO_REMOVE_REPLACED x2, then it goes through",
       {FileStep::Swap, "config.toml", {ERROR_UNABLE_TO_REMOVE_REPLACED, ERROR_UNABLE_TO_REMOVE_REPLACED}},
       "", merged, newAuth, bothKept, 2, ""},
      {"read denied twice, then granted: merged, never the default",
       {FileStep::Open, "config.toml", {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED}},
       "", merged, newAuth, bothKept, 2, "毫秒后完成：read " + configPath + "\n"},
      {"read denied for ever: nothing is written",
       {FileStep::Open, "config.toml", {ERROR_ACCESS_DENIED}, true},
       "读取 config.toml 失败：open " + configPath + ": " + windowsErrorText(ERROR_ACCESS_DENIED), kUserConfig,
       kUserAuth, untouched, waitedOut, ""},
      {"auth.json cannot be read: config.toml is done, auth.json keeps its sign-in",
       {FileStep::Open, "auth.json", {ERROR_LOCK_VIOLATION}, true},
       "读取 auth.json 失败：open " + file("auth.json") + ": " + windowsErrorText(ERROR_LOCK_VIOLATION), merged,
       kUserAuth, {"auth.json", "config.toml", "config.toml.bak"}, waitedOut, ""},
      {"the temporary file cannot be created for a moment",
       {FileStep::CreateTemporary, ".tmp", {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}},
       "", merged, newAuth, bothKept, 2, ""},
      {"the kept copy cannot be created for a moment",
       {FileStep::CreateTemporary, ".bak", {ERROR_SHARING_VIOLATION}},
       "", merged, newAuth, bothKept, 1, ""},
      {"a lock on the kept copy while it is written",
       {FileStep::Write, ".bak", {ERROR_LOCK_VIOLATION}},
       "", merged, newAuth, bothKept, 1, ""},
      {"a disk fault writing the temporary file is not waited for",
       {FileStep::Write, ".tmp", {ERROR_WRITE_FAULT}, true},
       "写入 config.toml 失败：write " + configPath + ": " + windowsErrorText(ERROR_WRITE_FAULT), kUserConfig,
       kUserAuth, untouched, 0, ""},
      {"our name for the old file cannot be deleted for a moment",
       {FileStep::Remove, ".old", {ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION}},
       "", merged, newAuth, bothKept, 2, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(file("config.toml"), kUserConfig);
    put(file("auth.json"), kUserAuth);
    for (const auto& e : fs::directory_iterator(pathFromUtf8(codex_)))
      if (e.path().filename() != L"config.toml" && e.path().filename() != L"auth.json") fs::remove_all(e.path());
    put(log_, "");
    clock_ = VirtualClock{};
    Script& script = c.script;
    fault_ = [&script](const FileStepCall& call) { return script.answer(call); };
    const std::string err = errorTextOrNil(writeConfig("qm-k"));
    fault_ = nullptr;
    EXPECT_EQ(err, c.error.empty() ? "<nil>" : c.error);
    EXPECT_EQ(slurp(file("config.toml")), c.config);
    EXPECT_EQ(slurp(file("auth.json")), c.auth);
    std::vector<std::string> want = c.names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names(), want);
    if (c.config != kUserConfig) { EXPECT_EQ(keptCopyOf("config.toml"), kUserConfig); }
    if (c.auth != kUserAuth) { EXPECT_EQ(keptCopyOf("auth.json"), kUserAuth); }
    if (c.pauses == waitedOut) {
      EXPECT_GE(clock_.elapsed(), fileBusyPatience);
      EXPECT_LT(clock_.elapsed(), fileBusyPatience + 1500ms);
      EXPECT_GE(clock_.pauses.size(), 5u);
      EXPECT_TRUE(std::is_sorted(clock_.pauses.begin(), clock_.pauses.end())) << "the pauses grow";
    } else {
      EXPECT_EQ(clock_.pauses.size(), static_cast<size_t>(c.pauses)) << "one pause per try that met a passing error";
    }
    if (!c.logLine.empty()) { EXPECT_NE(logText().find(c.logLine), std::string::npos) << logText(); }
  }
}

// Neither the old file nor the new one can be put back: both stay beside the path under the wizard's
// names, and so does the kept copy, the only other place the user's bytes are.
TEST_F(HeldFilesTest, WhenNothingCanBePutBackEveryCopyStays) {
  fault_ = [](const FileStepCall& call) -> unsigned long {
    if (!call.path.ends_with("config.toml")) return 0;
    if (call.step == FileStep::Swap) {
      moveFile(call.path, call.backup);
      return ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
    }
    return call.step == FileStep::Restore ? ERROR_WRITE_PROTECT : 0;
  };
  const std::string err = errorTextOrNil(writeConfig("qm-k"));
  fault_ = nullptr;
  EXPECT_TRUE(err.starts_with("写入 config.toml 失败：replace ")) << err;
  EXPECT_FALSE(exists(file("config.toml")));
  std::map<std::string, std::string> left;
  for (const auto& e : fs::directory_iterator(pathFromUtf8(codex_))) {
    const std::string name = pathToUtf8(e.path().filename());
    const std::string kind = name.ends_with(".bak") ? ".bak" : name.ends_with(".old") ? ".old" : name.ends_with(".tmp") ? ".tmp" : name;
    left[kind] = slurp(pathToUtf8(e.path()));
  }
  EXPECT_EQ(left, (std::map<std::string, std::string>{{".bak", kUserConfig}, {".old", kUserConfig},
                                                      {".tmp", mergeConfigToml(kUserConfig)}, {"auth.json", kUserAuth}}));
  const std::string log = logText();
  EXPECT_NE(log.find("替换失败，无法放回 " + file("config.toml") + "：原内容在 "), std::string::npos) << log;
  EXPECT_NE(log.find("已保留原文件副本："), std::string::npos) << log;
}

// After ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 another program's file stands at the path and cannot be
// moved away: the user's old bytes are nowhere but under the wizard's name and in the kept copy,
// and neither is deleted.
TEST_F(HeldFilesTest, AStrangersFileThatCannotMoveKeepsEveryCopyOfTheOldBytes) {
  fault_ = [](const FileStepCall& call) -> unsigned long {
    if (call.step == FileStep::Swap && call.path.ends_with("config.toml")) {
      moveFile(call.path, call.backup);
      put(call.path, "synced = true\n");
      return ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
    }
    return call.step == FileStep::Restore ? ERROR_WRITE_PROTECT : 0;
  };
  const std::string err = errorTextOrNil(writeConfig("qm-k"));
  fault_ = nullptr;
  EXPECT_TRUE(err.starts_with("写入 config.toml 失败：replace ")) << err;
  EXPECT_EQ(slurp(file("config.toml")), "synced = true\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"auth.json", "config.toml", "config.toml.bak", "config.toml.old"}));
  EXPECT_EQ(keptCopyOf("config.toml"), kUserConfig);
  for (const auto& e : fs::directory_iterator(pathFromUtf8(codex_)))
    if (e.path().extension() == L".old") { EXPECT_EQ(slurp(pathToUtf8(e.path())), kUserConfig); }
  const std::string log = logText();
  EXPECT_NE(log.find("替换失败，原内容保留在 "), std::string::npos) << log;
  EXPECT_NE(log.find("已保留原文件副本："), std::string::npos) << log;
}

// The same with a real ReplaceFileW failure. Wine's ReplaceFileW moves the old file to the backup
// name, then moves the new file in without replacing; its name lookup ignores case, so a second
// file whose name differs only in case ("CONFIG.TOML", which only the Linux side can make) is at
// the path the moment the old one has left it: the real call fails with 1177 and leaves exactly
// what another program's file created at that moment leaves on Windows.
TEST_F(HeldFilesTest, ARealHalfSwapWithAStrangersFileAtThePath) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unixName = systemFunction<UnixName>(L"kernel32.dll", "wine_get_unix_file_name");
  if (!unixName) GTEST_SKIP() << "not under Wine: no second file differing only in case can be made";
  char* codexUnix = unixName(toWide(codex_).c_str());
  ASSERT_NE(codexUnix, nullptr);
  const std::string dir = codexUnix;
  HeapFree(GetProcessHeap(), 0, codexUnix);
  // A Linux shell started from Wine: no exit code comes back, so the test waits for its marker.
  // The folder's name holds an apostrophe and Chinese: it reaches the shell through the environment.
  SetEnvironmentVariableW(L"TW_TWIN_DIR", toWide(dir).c_str());
  std::wstring cmd = L"/bin/sh -c \"printf 'synced = true\\n' > \\\"$TW_TWIN_DIR/CONFIG.TOML\\\" && "
                     L"touch \\\"$TW_TWIN_DIR/made\\\"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    GTEST_SKIP() << "cannot start /bin/sh from here: " << windowsErrorText(GetLastError());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int i = 0; i < 500 && !exists(file("made")); ++i) Sleep(20);
  ASSERT_TRUE(exists(file("made")));
  DeleteFileW(toWide(file("made")).c_str());
  ASSERT_EQ(names(), (std::vector<std::string>{"CONFIG.TOML", "auth.json", "config.toml"}));

  const std::string err = errorTextOrNil(writeConfig("qm-k"));
  EXPECT_EQ(err, "写入 config.toml 失败：replace " + file("config.toml") + ": " +
                     windowsErrorText(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2));
  // The user's file is back at its name, the other file kept beside it, nothing else left over.
  EXPECT_EQ(names(), (std::vector<std::string>{"auth.json", "config.toml", "config.toml.other"}));
  EXPECT_EQ(slurp(file("config.toml")), kUserConfig);
  for (const auto& e : fs::directory_iterator(pathFromUtf8(codex_)))
    if (e.path().extension() == L".other") { EXPECT_EQ(slurp(pathToUtf8(e.path())), "synced = true\n"); }
  EXPECT_EQ(slurp(file("auth.json")), kUserAuth);
  const std::string log = logText();
  EXPECT_NE(log.find("替换期间另一程序在 " + file("config.toml") + " 新建了文件，已移到 "), std::string::npos) << log;
  EXPECT_NE(log.find("替换失败，已放回原文件：" + file("config.toml")), std::string::npos) << log;
}

// Real holders: a handle opened the way a scanner or a sync client opens the file. The holder
// lets go during the third pause; held for good, the step gives up after the patience.
TEST_F(HeldFilesTest, RealHoldersAreWaitedFor) {
  struct Case {
    const char* what;
    const char* name;
    DWORD share;
    bool letGo;
  } cases[] = {
      {"config.toml shared for reading and writing, not for deletion", "config.toml", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"config.toml not shared at all", "config.toml", 0, true},
      {"auth.json not shared at all", "auth.json", 0, true},
      {"config.toml held for good", "config.toml", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(file("config.toml"), kUserConfig);
    put(file("auth.json"), kUserAuth);
    for (const auto& e : fs::directory_iterator(pathFromUtf8(codex_)))
      if (e.path().filename() != L"config.toml" && e.path().filename() != L"auth.json") fs::remove_all(e.path());
    clock_ = VirtualClock{};
    HANDLE holder = CreateFileW(toWide(file(c.name)).c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    if (c.letGo) {
      clock_.onPause = [&] {
        if (clock_.pauses.size() == 3 && holder != INVALID_HANDLE_VALUE) {
          CloseHandle(holder);
          holder = INVALID_HANDLE_VALUE;
        }
      };
    }
    const std::string err = errorTextOrNil(writeConfig("qm-k"));
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    if (c.letGo) {
      EXPECT_EQ(err, "<nil>");
      EXPECT_EQ(clock_.pauses.size(), 3u) << "the holder was not met, or met again after it let go";
      EXPECT_EQ(slurp(file("config.toml")), mergeConfigToml(kUserConfig));
      EXPECT_EQ(slurp(file("auth.json")), serializeAuthFile({"apikey", "qm-k"}));
      EXPECT_EQ(keptCopyOf("config.toml"), kUserConfig);
      EXPECT_EQ(keptCopyOf("auth.json"), kUserAuth);
    } else {
      EXPECT_EQ(err, "读取 config.toml 失败：open " + file("config.toml") + ": " + windowsErrorText(ERROR_SHARING_VIOLATION));
      EXPECT_GE(clock_.elapsed(), fileBusyPatience);
      EXPECT_EQ(slurp(file("config.toml")), kUserConfig);
      EXPECT_EQ(slurp(file("auth.json")), kUserAuth);
      EXPECT_EQ(names(), (std::vector<std::string>{"auth.json", "config.toml"}));
    }
  }
}

// A symbolic link stays a link and the file it leads to gets the new text.
TEST_F(HeldFilesTest, ALinkedConfigTomlStaysALink) {
  const std::string real = joinPath(root_, "dotfiles-config.toml");
  put(real, kUserConfig);
  DeleteFileW(toWide(file("config.toml")).c_str());
  if (!CreateSymbolicLinkW(toWide(file("config.toml")).c_str(), toWide(real).c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic links here (CreateSymbolicLinkW: " << windowsErrorText(GetLastError()) << ")";
  }
  const DWORD a = GetFileAttributesW(toWide(file("config.toml")).c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "this file system does not report the link as a reparse point";
  ASSERT_EQ(errorTextOrNil(writeConfig("qm-k")), "<nil>");
  EXPECT_TRUE(GetFileAttributesW(toWide(file("config.toml")).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(slurp(real), mergeConfigToml(kUserConfig));
}

}  // namespace
}  // namespace tw
