#include "host/shortcut.h"

#include "base/file_io.h"
#include "base/fixed_names.h"
#include "base/log.h"
#include "base/package_family.h"
#include "base/text.h"
#include "host/app_control.h"
#include "host/commands.h"
#include "host/powershell.h"

namespace tw {
namespace {
constexpr auto scriptTimeout = std::chrono::seconds(15);

// A relative folder would put the program wherever the wizard happens to run.
bool isUsableFolder(const std::string& path) {
#ifdef _WIN32
  return isAbsoluteWindowsPath(path);
#else
  return !path.empty();
#endif
}
}

std::string ensureAppIcon(const HostDeps& deps) {
  const std::string appData = deps.env("APPDATA");
  const auto icon = deps.appIcon ? deps.appIcon() : std::span<const unsigned char>();
  // Without APPDATA the folder would land in the current directory; without the bytes there is
  // nothing worth pointing the shortcut at.
  if (appData.empty() || icon.empty()) return {};
  const std::string folder = joinPath(appData, iconFolderName);
  if (createDirectories(folder).failed()) return {};
  const std::string file = joinPath(folder, iconFileName);
  // Whole or not at all: a shortcut must never point at half an icon.
  if (writeWholeFile(file, std::string_view(reinterpret_cast<const char*>(icon.data()), icon.size()), 0644).failed()) return {};
  return file;
}

std::string ensureCleanupProgram(const HostDeps& deps) {
  const std::string localAppData = deps.env("LOCALAPPDATA");
  const auto program = deps.cleanupProgram ? deps.cleanupProgram() : std::span<const unsigned char>();
  if (!isUsableFolder(localAppData) || program.empty()) {
    debugLog("registerCleanupTask: 没有可写清理程序的文件夹（LOCALAPPDATA）");
    return {};
  }
  const std::string folder = joinPath(localAppData, cleanupProgramFolder);
  const std::string file = joinPath(folder, cleanupProgramName);
  const std::string_view bytes(reinterpret_cast<const char*>(program.data()), program.size());
  // An up-to-date copy stays as it is (it may be running right now); any other is replaced,
  // whole or not at all, so the task never starts half a program.
  if (const auto current = readWholeFile(file); current && *current == bytes) return file;
  Status err = createDirectories(folder);
  if (err.ok()) err = writeWholeFile(file, bytes, 0755);
  if (err.failed()) {
    debugLog("registerCleanupTask: 清理程序写入失败：" + err->message);
    return {};
  }
  return file;
}

void registerCleanupTask(const HostDeps& deps, const std::string& family) {
  // A task asking about a family the app does not have would take the shortcut away at every
  // logon while the app is installed; no task at all only leaves a shortcut behind one day.
  if (!isPackageFamilyName(family.data(), family.size())) {
    debugLog("registerCleanupTask: PackageFamilyName 格式不对，不注册计划任务：" + family);
    return;
  }
  const std::string program = ensureCleanupProgram(deps);
  if (program.empty()) return;
  const ProcessResult r = runCommand(
      deps.run, runPowerShellWithTimeout(scriptTimeout, {"-Command", cleanupTaskScript(program, family)}),
      Collect::outputAndErrors);
  // A refused registration says why only here; it is the one trace support staff get.
  if (const std::string output = trimSpace(r.output); !output.empty())
    debugLog("registerCleanupTask: " + output);
}

Status createDesktopShortcut(const HostDeps& deps) {
  debugLog("createDesktopShortcut: 查询 PackageFamilyName");
  const std::string family = resolvePackageFamily(deps);
  if (family.empty()) {
    debugLog("createDesktopShortcut: 无法确定 PackageFamilyName");
    return makeError("未找到 ChatGPT 应用包");
  }
  debugLog("createDesktopShortcut: 查询完成，pfn=" + family);
  const std::string appEntry = family + codexAppEntrySuffix;
  const std::string iconPath = ensureAppIcon(deps);
  const std::string script = shortcutScript(appEntry, iconPath);
  debugLog("createDesktopShortcut: 开始写快捷方式");
  const ProcessResult r = runCommand(deps.run, runPowerShellWithTimeout(scriptTimeout, {"-Command", script}),
                                     Collect::outputAndErrors);
  debugLog("createDesktopShortcut: 写快捷方式结束，err=" + errorTextOrNil(r.error));
  if (r.error.ok()) {
    debugLog("createDesktopShortcut: 开始注册清理计划任务");
    registerCleanupTask(deps, family);
    debugLog("createDesktopShortcut: 计划任务注册结束");
  }
  return r.error;
}

Status removeCleanupTask(const HostDeps& deps) {
  const ProcessResult r = runCommand(
      deps.run, runPowerShellWithTimeout(scriptTimeout, {"-Command", cleanupTaskRemovalScript()}), Collect::outputAndErrors);
  if (r.error.failed()) {
    const std::string output = trimSpace(r.output);
    return output.empty() ? r.error.error() : wrapError(output + "：", r.error.error());
  }
  return ok;
}

}  // namespace tw
