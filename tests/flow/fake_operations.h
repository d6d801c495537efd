// A scripted stand-in for everything the wizard flow calls: dialogs answer from queues, system
// queries from fields, and every call is recorded in order.
#pragma once

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs_path.h"
#include "base/log.h"
#include "flow/operations.h"

namespace tw::testing {

struct Shown {
  std::string kind;  // okcancel, info, error, text, progress
  std::string title, text, okLabel, cancelLabel;
  DialogIcon icon = DialogIcon::information;
};

struct FakeWorld {
  // Answers.
  std::deque<DialogResult> okCancelAnswers;  // empty → ok
  std::deque<TextAnswer> textAnswers;        // empty → canceled
  bool lockFree = true;
  bool installed = false;
  int runningChecks = 0;  // isCodexRunning answers true this many times
  std::string warning;
  Status writeError;
  Status firewallError;
  Status firewallRepairError;  // the repair after the install's refusal
  bool arm64 = false;
  std::optional<std::string> exePath = std::string("C:/Users/u/Downloads/Tarnwell.exe");
  std::map<std::string, int64_t> fileSizes;
  std::optional<std::string> tempFolder = std::string("C:/Users/u/AppData/Local/Temp");
  Status downloadError;
  Status installError;
  std::deque<Status> installErrors;  // one per install, before installError is used
  std::optional<int64_t> probeSize;  // what the download's probe tells; none: no size check
  int64_t probeOnDisk = 0;           // the bytes of it an earlier run left
  std::map<std::string, DiskSpace> disks;  // free space by folder; a missing folder is unknown
  std::optional<std::string> appVolumeFolder = std::string("C:/Program Files/WindowsApps");
  Result<std::string> manifest = std::string(
      R"(<Package><Identity Name="OpenAI.Codex" ProcessorArchitecture="neutral"/><Dependencies>)"
      R"(<TargetDeviceFamily Name="Windows.Desktop" MinVersion="10.0.19041.0"/></Dependencies></Package>)");
  std::optional<WindowsVersion> windows = WindowsVersion{10, 0, 19045};
  bool registeredAfterInstall = false;  // isCodexInstalled answers true once an install ran
  std::deque<KeyCheck> keyChecks;  // empty → valid
  std::map<std::string, std::string> files;  // what readFile finds
  Status keyFileDeleteError;                  // what deleteKeyFile answers

  // Records.
  std::vector<Shown> dialogs;
  std::vector<std::string> calls;
  std::vector<std::string> validatedKeys;
  std::vector<std::string> configuredKeys;
  std::vector<std::string> deletedFiles;
  std::vector<std::string> deletedKeyFiles;  // asked of deleteKeyFile, after every other call
  int deletionsOutsideProgress = 0;  // deletions while no progress window was up
  bool inProgress = false;
  std::vector<std::string> installs;
  std::vector<std::pair<std::string, std::string>> downloads;

  Operations ops() {
    Operations op;
    op.ui.askOkCancel = [this](const std::string& t, const std::string& x, const std::string& o, const std::string& c,
                               DialogIcon i) {
      dialogs.push_back({"okcancel", t, x, o, c, i});
      if (okCancelAnswers.empty()) return DialogResult::ok;
      DialogResult r = okCancelAnswers.front();
      okCancelAnswers.pop_front();
      return r;
    };
    op.ui.showInfo = [this](const std::string& t, const std::string& x, const std::optional<std::string>& o,
                            DialogIcon i) { dialogs.push_back({"info", t, x, o.value_or("<system>"), "", i}); };
    op.ui.showError = [this](const std::string& t, const std::string& x, DialogIcon i) {
      dialogs.push_back({"error", t, x, "<system>", "", i});
    };
    op.ui.askText = [this](const std::string& t, const std::string& p) {
      dialogs.push_back({"text", t, p, "", "", DialogIcon::information});
      if (textAnswers.empty()) return TextAnswer{DialogResult::canceled, ""};
      TextAnswer a = textAnswers.front();
      textAnswers.pop_front();
      return a;
    };
    op.ui.openProgress = [this](const std::string& t, int max) {
      dialogs.push_back({"progress", t, std::to_string(max), "", "", DialogIcon::information});
      ProgressHandle h;
      h.opened = true;
      h.setText = [this](const std::string& s) { calls.push_back("progress-text:" + s); };
      h.close = [this] { calls.push_back("progress-close"); };
      return h;
    };
    op.runWithProgress = [this](const std::string& t, const std::string& x, const std::function<Status()>& task) {
      dialogs.push_back({"progress", t, x, "", "", DialogIcon::information});
      inProgress = true;
      Status result = task();
      inProgress = false;
      return result;
    };
    op.deleteLog = [] { deleteDebugLog(); };
    op.acquireSingleInstanceLock = [this] { return lockFree; };
    op.validateApiKey = [this](const std::string& k) {
      validatedKeys.push_back(k);
      if (keyChecks.empty()) return KeyCheck{};
      KeyCheck c = keyChecks.front();
      keyChecks.pop_front();
      return c;
    };
    op.openBrowser = [this](const std::string& url) { calls.push_back("browser:" + url); };
    op.readFile = [this](const std::string& path) -> Result<std::string> {
      auto it = files.find(path);
      if (it == files.end()) return fail("open " + path + ": 系统找不到指定的文件。");
      return it->second;
    };
    op.deleteKeyFile = [this](const std::string& path) {
      calls.push_back("deleteKeyFile");
      deletedKeyFiles.push_back(path);
      if (keyFileDeleteError.ok()) files.erase(path);
      return keyFileDeleteError;
    };
    op.isCodexInstalled = [this] {
      calls.push_back("isCodexInstalled");
      return installed || (registeredAfterInstall && !installs.empty());
    };
    op.isCodexRunning = [this] {
      calls.push_back("isCodexRunning");
      return runningChecks-- > 0;
    };
    op.msixEnvironmentWarning = [this] {
      calls.push_back("msixEnvironmentWarning");
      return warning;
    };
    op.writeConfig = [this](const std::string& k) {
      configuredKeys.push_back(k);
      return writeError;
    };
    op.registerInstall = [this] { calls.push_back("registerInstall"); };
    op.ensureFirewallServiceRunning = [this] {
      calls.push_back(installs.empty() ? "firewall" : "firewall-repair");
      return installs.empty() ? firewallError : firewallRepairError;
    };
    op.isArm64Host = [this] { return arm64; };
    op.executablePath = [this] { return exePath; };
    op.fileSize = [this](const std::string& p) -> std::optional<int64_t> {
      auto it = fileSizes.find(p);
      if (it == fileSizes.end()) return std::nullopt;
      return it->second;
    };
    op.tempDir = [this] { return tempFolder; };
    op.joinPath = [](const std::string& d, const std::string& n) { return d + "/" + n; };
    op.parentDir = [](const std::string& p) { return p.substr(0, p.find_last_of('/')); };
    op.downloadWithProgress = [this](const std::string& url, const std::string& path,
                                     const Operations::SizeCheck& check) -> Status {
      if (probeSize && check)
        if (Status refused = check(*probeSize, probeOnDisk); refused.failed()) return refused;
      downloads.emplace_back(url, path);
      return downloadError;
    };
    op.diskSpace = [this](const std::string& folder) -> std::optional<DiskSpace> {
      calls.push_back("diskSpace:" + folder);
      auto it = disks.find(folder);
      if (it == disks.end()) return std::nullopt;
      return it->second;
    };
    op.appVolume = [this] {
      calls.push_back("appVolume");
      return appVolumeFolder;
    };
    op.packageManifest = [this](const std::string& path) {
      calls.push_back("manifest:" + path);
      return manifest;
    };
    op.windowsVersion = [this] { return windows; };
    op.installTask = [this](const std::string& path) {
      installs.push_back(path);
      calls.push_back("install");
      if (installErrors.empty()) return installError;
      Status r = installErrors.front();
      installErrors.pop_front();
      return r;
    };
    op.deleteFile = [this](const std::string& p) {
      deletedFiles.push_back(p);
      if (!inProgress) ++deletionsOutsideProgress;
    };
    op.firstLaunchTask = [this] { calls.push_back("firstLaunch"); };
    op.createDesktopShortcut = [this] {
      calls.push_back("shortcut");
      return Status(makeError("shortcut failed"));
    };
    op.killCodex = [this] { calls.push_back(inProgress ? "kill-in-progress" : "kill"); };
    op.launchCodex = [this] {
      calls.push_back("launch");
      return Status(makeError("launch failed"));
    };
    op.sleep = [this](std::chrono::milliseconds d) { calls.push_back("sleep:" + std::to_string(d.count())); };
    return op;
  }
};

// The log's messages without their time stamps (continuation lines kept as they are).
inline std::vector<std::string> readLogMessages(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 15 && line[0] == '[' && line[13] == ']') {
      out.push_back(line.substr(15));
    } else if (!out.empty()) {
      out.back() += "\n" + line;
    }
  }
  return out;
}

// Each test gets a log file of its own.
struct LogFile {
  std::filesystem::path path;
  LogFile() {
    path = std::filesystem::temp_directory_path() /
           ("tw-flow-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".log");
    setDebugLogPath(pathToUtf8(path));
    std::filesystem::remove(path);
  }
  ~LogFile() { std::filesystem::remove(path); }
  std::vector<std::string> messages() const { return readLogMessages(path); }
};

}  // namespace tw::testing
