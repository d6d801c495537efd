// The one place where the wizard's operations meet their Windows implementations.
#include <windows.h>

#include <atomic>

#include "base/env.h"
#include "base/file_io.h"
#include "base/fixed_names.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/win32.h"
#include "config/write_config.h"
#include "flow/operations_win32.h"
#include "flow/questions.h"
#include "flow/registration.h"
#include "flow/single_instance.h"
#include "flow/uninstall_win32.h"
#include "host/app_control.h"
#include "host/environment_checks.h"
#include "host/installation.h"
#include "host/process.h"
#include "host/shortcut.h"
#include "host/uninstall_entry.h"
#include "relay/download.h"
#include "relay/key_check.h"
#include "template/first_launch.h"
#include "ui/native_dialogs_win32.h"
#include "ui/progress_task.h"

namespace tw {
namespace {

std::optional<std::string> executablePath() {
  const std::optional<std::wstring> path =
      grownBufferText([](wchar_t* buf, DWORD size) { return GetModuleFileNameW(nullptr, buf, size); });
  if (!path) return std::nullopt;
  return fromWide(*path);
}

std::optional<int64_t> fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExW(longPathForm(path).c_str(), GetFileExInfoStandard, &info)) return std::nullopt;
  return (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

void openBrowser(const std::string& url) {
  ProcessSpec job;
  job.program = "rundll32";
  job.args = {"url.dll,FileProtocolHandler", url};
  job.hidden = false;
  job.wait = false;
  (void)runProcess(job);  // a browser that does not open leaves the user to type a key they have
}

std::optional<DiskSpace> diskSpace(const std::string& folder) {
  wchar_t root[MAX_PATH + 1];
  DiskSpace space;
  space.volume = GetVolumePathNameW(toWide(folder).c_str(), root, MAX_PATH + 1) ? fromWide(root) : folder;
  ULARGE_INTEGER freeToCaller;
  // The caller's share: a disk quota makes it smaller than the drive's free bytes. A folder the
  // user may not list (the app volume's WindowsApps) is asked about through its volume's root.
  if (!GetDiskFreeSpaceExW(longPathForm(folder).c_str(), &freeToCaller, nullptr, nullptr) &&
      !GetDiskFreeSpaceExW(toWide(space.volume).c_str(), &freeToCaller, nullptr, nullptr))
    return std::nullopt;
  space.freeBytes = static_cast<int64_t>(freeToCaller.QuadPart);
  return space;
}

std::optional<WindowsVersion> windowsVersion() {
  // GetVersionEx answers what the program's (absent) manifest declares; RtlGetVersion does not.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  static const auto rtlGetVersion = systemFunction<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
  if (!rtlGetVersion) return std::nullopt;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (rtlGetVersion(&info) != 0) return std::nullopt;
  return WindowsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

// The package is mapped rather than read: it is hundreds of MB and only its directory and one
// small entry are looked at.
Result<std::string> packageManifest(const std::string& path) {
  Handle file(CreateFileW(longPathForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail("无法打开安装包：" + windowsErrorText(GetLastError()));
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart == 0) return fail("无法读取安装包的大小");
  Handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return fail("无法映射安装包：" + windowsErrorText(GetLastError()));
  const FileView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (!view) return fail("无法映射安装包：" + windowsErrorText(GetLastError()));
  return readPackageManifest({static_cast<const unsigned char*>(view.get()), static_cast<size_t>(size.QuadPart)});
}

// The progress window on screen, if any. Steps never overlap, so there is at most one.
std::atomic<void*> visibleProgress{nullptr};

// Opens progress windows as `open` does and remembers the one on screen until it closes.
OpenProgress rememberingVisible(OpenProgress open) {
  return [open = std::move(open)](const std::string& title, int maximum) {
    ProgressHandle h = open(title, maximum);
    if (!h.opened || !h.window) return h;
    visibleProgress.store(h.window);
    h.close = [close = h.close, window = h.window] {
      void* expected = window;
      visibleProgress.compare_exchange_strong(expected, nullptr);
      close();
    };
    return h;
  };
}

// The program folder, or "" (logged) when LOCALAPPDATA is no usable folder.
std::string programFolder() {
  const std::string localAppData = getEnv("LOCALAPPDATA");
  if (!isAbsoluteWindowsPath(localAppData)) {
    debugLog("没有可用的程序文件夹（LOCALAPPDATA）");
    return {};
  }
  return programFolderIn(localAppData);
}

void registerInstall(const HostDeps& deps) {
  removeUninstallLeftovers();
  const std::string folder = programFolder();
  const std::optional<std::string> exe = executablePath();
  if (folder.empty() || !exe) return;
  const Result<std::string> copy = ensureWizardCopy(*exe, folder);
  if (!copy) {
    debugLog("程序副本未能写入：" + copy.error().message);
    return;
  }
  UninstallEntryFacts facts{*copy, folder, productVersion, publisher, dashboardUrl, localDate(), 0};
  // The clean-up program joins the copy in the folder later in the run.
  facts.folderBytes = fileSize(*copy).value_or(0) + (deps.cleanupProgram ? deps.cleanupProgram().size() : 0);
  if (Status s = writeUninstallEntry(uninstallEntryValues(facts)); s.failed()) {
    debugLog("「设置 → 应用」条目未能写入：" + s->message);
    return;
  }
  debugLog("已登记到「设置 → 应用」");
}

// The shortcut just saved and the task just registered join the record.
void recordShortcutAndTask() {
  const std::string folder = programFolder();
  if (folder.empty()) return;
  InstallRecord run;
  if (const std::string lnk = desktopShortcutPath(); !lnk.empty()) {
    if (const Result<std::optional<std::string>> bytes = readFileIfPresent(lnk); bytes && *bytes)
      run.shortcut = {lnk, sha256Hex(**bytes)};
  }
  run.taskName = cleanupTaskName();
  if (Status s = addRunToInstallRecord(folder, run); s.failed()) debugLog("安装记录未能写入：" + s->message);
}

}  // namespace

Operations windowsOperations(const HostDeps& host, Presence presence) {
  // The machine itself for every step but the firewall repair, which runs against `host`.
  static const HostDeps& deps = systemHostDeps();
  static const HttpTransport http = winHttpTransport();
  const Dialogs dialogs =
      presence == Presence::interactive ? nativeDialogs() : unattendedDialogs(nativeDialogs(), presence);
  const OpenProgress openProgress = rememberingVisible(dialogs.openProgress);
  Operations op;
  op.ui = dialogs;
  op.runWithProgress = [openProgress](const std::string& title, const std::string& text,
                                      const std::function<Status()>& task) {
    return runWithProgress(openProgress, title, text, task);
  };
  op.deleteLog = deleteDebugLog;
  op.acquireSingleInstanceLock = acquireSingleInstanceLock;
  op.validateApiKey = [](const std::string& key) { return validateApiKey(http, relayApiBase, key); };
  op.openBrowser = openBrowser;
  op.readFile = readWholeFile;
  op.deleteKeyFile = removeFile;
  op.isCodexInstalled = [] { return isCodexInstalled(deps); };
  op.isCodexRunning = [] { return isCodexRunning(deps); };
  op.msixEnvironmentWarning = [] { return msixEnvironmentWarning(deps); };
  op.writeConfig = [](const std::string& key) {
    // Recorded at once, even when a later file failed: a second run would find config.toml
    // already the wizard's and could no longer say what it was before.
    InstallRecord run;
    Status s = writeConfig(key, &run);
    if (const std::string folder = programFolder(); !run.empty() && !folder.empty()) {
      if (Status r = addRunToInstallRecord(folder, run); r.failed()) debugLog("安装记录未能写入：" + r->message);
    }
    return s;
  };
  op.registerInstall = [] { registerInstall(deps); };
  op.ensureFirewallServiceRunning = [host, presence] {
    HostDeps deps = host;
    if (presence == Presence::quiet) {
      // A consent prompt is a window, and nobody may be there to answer it.
      deps.runElevated = [](const ElevatedSpec&) -> Status {
        debugLog("无窗口运行（/quiet），不请求管理员权限");
        return makeError("无窗口运行，不请求管理员权限");
      };
    }
    // A window the user closed with its close box is gone before close() clears it.
    deps.ownerWindow = []() -> void* {
      void* window = visibleProgress.load();
      return window && IsWindow(static_cast<HWND>(window)) ? window : nullptr;
    };
    return ensureFirewallServiceRunning(deps);
  };
  op.isArm64Host = [] { return isArm64Host(deps); };
  op.executablePath = executablePath;
  op.fileSize = fileSize;
  op.tempDir = []() -> std::optional<std::string> {
    std::string folder = temporaryFolder();
    if (folder.empty()) return std::nullopt;
    return folder;
  };
  op.joinPath = [](const std::string& dir, const std::string& name) { return joinPath(dir, name); };
  op.parentDir = [](const std::string& path) { return parentPath(path); };
  op.downloadWithProgress = [dialogs](const std::string& url, const std::string& path,
                                       const Operations::SizeCheck& checkSize) -> Status {
    DownloadOptions options;
    options.log = [](const std::string& line) { debugLog(line); };  // retries, fallback, continuation
    options.checkSize = checkSize;
    return downloadWithProgress(url, path, http, dialogs.openProgress, options);
  };
  op.diskSpace = diskSpace;
  op.appVolume = [] { return appVolumeFolder(deps); };
  op.packageManifest = packageManifest;
  op.windowsVersion = windowsVersion;
  op.installTask = [](const std::string& path) { return runInstallTask(deps, path); };
  op.deleteFile = [](const std::string& path) { (void)removeFile(path); };  // at any path length
  op.firstLaunchTask = [] {
    runFirstLaunchTask([] { killCodex(deps); }, [] { return launchCodex(deps); });
  };
  op.createDesktopShortcut = [] {
    Status s = createDesktopShortcut(deps);
    if (s.ok()) recordShortcutAndTask();
    return s;
  };
  op.killCodex = [] { killCodex(deps); };
  op.launchCodex = [] { return launchCodex(deps); };
  op.sleep = [](std::chrono::milliseconds d) { Sleep(static_cast<DWORD>(d.count())); };
  return op;
}

}  // namespace tw
