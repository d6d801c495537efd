// The uninstall's Windows side: the user's task, the entry, the program folder and the copy of
// the wizard that removes that folder once this process has ended.
#include <windows.h>

#include "base/env.h"
#include "base/file_io.h"
#include "base/fixed_names.h"
#include "base/log.h"
#include "base/text.h"
#include "base/win32.h"
#include "flow/registration.h"
#include "flow/uninstall_win32.h"
#include "host/host_deps.h"
#include "host/shortcut.h"
#include "host/uninstall_entry.h"

namespace tw {
namespace {

constexpr const char* leftoverPrefix = "tarnwell-uninstall-";

std::string programFolder() {
  const std::string localAppData = getEnv("LOCALAPPDATA");
  return isAbsoluteWindowsPath(localAppData) ? programFolderIn(localAppData) : std::string();
}

std::string runningExe() {
  const std::optional<std::wstring> path =
      grownBufferText([](wchar_t* buf, DWORD size) { return GetModuleFileNameW(nullptr, buf, size); });
  return path ? fromWide(*path) : std::string();
}

bool samePath(const std::string& a, const std::string& b) { return asciiLower(a) == asciiLower(b); }

// The names of the plain files directly in `folder` (matching `pattern`).
std::vector<std::string> filesIn(const std::string& folder, const std::string& pattern = "*") {
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd;
  const FindHandle h(FindFirstFileExW((longPathForm(folder) + L"\\" + toWide(pattern)).c_str(), FindExInfoBasic, &fd,
                                     FindExSearchNameMatch, nullptr, 0));
  if (!h) return names;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fromWide(fd.cFileName));
  } while (FindNextFileW(h.get(), &fd));
  return names;
}

// The folder's files, then the folder; a sub-folder (nothing of ours) keeps the folder.
Status deleteFolder(const std::string& folder) {
  if (!pathExists(folder)) return ok;
  for (const std::string& name : filesIn(folder))
    if (Status s = removeFile(joinPath(folder, name)); s.failed()) return s;
  return removeEmptyDirectory(folder);
}

StepOutcome removeProgramFolder() {
  const std::string folder = programFolder();
  if (folder.empty() || !pathExists(folder)) return {StepOutcome::nothing, "程序文件夹已不存在"};
  const std::string exe = runningExe();
  if (!samePath(parentPath(exe), folder)) {
    if (Status s = deleteFolder(folder); s.failed()) return {StepOutcome::failed, "程序文件夹未能删除：" + s->message};
    return {StepOutcome::done, "程序文件夹已删除：" + folder};
  }
  // This program is the copy in that folder and cannot delete its own file: a copy of it in the
  // temporary folder waits for this process to end and deletes the folder then.
  const std::string temp = temporaryFolder();
  if (temp.empty()) return {StepOutcome::failed, "找不到临时文件夹，程序文件夹未能删除：" + folder};
  const std::string pid = std::to_string(GetCurrentProcessId());
  const std::string remover = temp + leftoverPrefix + pid + ".exe";
  if (!CopyFileW(longPathForm(exe).c_str(), longPathForm(remover).c_str(), FALSE))
    return {StepOutcome::failed, "程序文件夹未能删除：" + osError("copy", remover, GetLastError()).message};
  std::wstring command = L"\"" + toWide(remover) + L"\" " + toWide(removeFolderSwitch) + L" " + toWide(pid) + L" \"" +
                         toWide(folder) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(longPathForm(remover).c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi))
    return {StepOutcome::failed, "程序文件夹未能删除：" + osError("start", remover, GetLastError()).message};
  const Handle thread(pi.hThread), process(pi.hProcess);  // nothing waits for the copy
  debugLog("卸载：已启动 " + remover + " 删除程序文件夹");
  return {StepOutcome::done, "程序文件夹将在本窗口关闭后删除：" + folder};
}

StepOutcome removeAppIcon(const HostDeps& deps) {
  const std::string appData = getEnv("APPDATA");
  if (!isAbsoluteWindowsPath(appData)) return {StepOutcome::nothing, ""};
  const std::string folder = joinPath(appData, iconFolderName);
  const std::string path = joinPath(folder, iconFileName);
  const Result<std::optional<std::string>> bytes = readFileIfPresent(path);
  if (!bytes) return {StepOutcome::failed, "快捷方式图标无法读取，未删除：" + bytes.error().message};
  if (!*bytes) return {StepOutcome::nothing, ""};
  const auto icon = deps.appIcon ? deps.appIcon() : std::span<const unsigned char>();
  if (**bytes != std::string_view(reinterpret_cast<const char*>(icon.data()), icon.size()))
    return {StepOutcome::left, "快捷方式图标 " + path + " 已被替换，保留"};
  if (Status s = removeFile(path); s.failed()) return {StepOutcome::failed, "快捷方式图标未能删除：" + s->message};
  if (const auto entries = listEntrySizes(folder); entries && entries->empty()) (void)removeEmptyDirectory(folder);
  return {StepOutcome::done, "快捷方式图标已删除"};
}

StepOutcome removeCleanupProgram() {
  const std::string folder = programFolder();
  const std::string path = folder.empty() ? std::string() : joinPath(folder, cleanupProgramName);
  if (path.empty() || !pathExists(path)) return {StepOutcome::nothing, "清理程序已不存在"};
  if (Status s = removeFile(path); s.failed()) return {StepOutcome::failed, "清理程序未能删除：" + s->message};
  return {StepOutcome::done, "清理程序 " + std::string(cleanupProgramName) + " 已删除"};
}

}  // namespace

UninstallOperations windowsUninstallOperations(const Operations& wizard) {
  UninstallOperations op;
  op.ui = wizard.ui;
  op.runWithProgress = wizard.runWithProgress;
  op.acquireSingleInstanceLock = wizard.acquireSingleInstanceLock;
  op.codexHome = [] {
    const std::string home = getEnv("USERPROFILE");
    return home.empty() ? std::string() : joinPath(home, codexHomeDirName);
  };
  op.readRecord = []() -> Result<std::optional<InstallRecord>> {
    removeUninstallLeftovers();
    const std::string folder = programFolder();
    if (folder.empty()) return std::optional<InstallRecord>();
    Result<std::optional<std::string>> text = readFileIfPresent(joinPath(folder, installRecordFileName));
    if (!text) return fail(text.error());  // held for the moment: nothing is touched, try again later
    if (!*text) return std::optional<InstallRecord>();
    if (Result<InstallRecord> record = parseInstallRecord(**text)) return std::optional<InstallRecord>(*record);
    // A record nobody can read must not keep the entry for ever: the files are undone as for a
    // folder an older version left, and the task (named by the account) goes with the rest.
    debugLog("卸载：安装记录无法识别，按没有安装记录处理");
    InstallRecord unknown;
    unknown.taskName = cleanupTaskName();
    return std::optional<InstallRecord>(unknown);
  };
  op.writeRecord = [](const InstallRecord& r) { return writeInstallRecord(programFolder(), r); };
  op.entryExists = uninstallEntryExists;
  op.programFolderExists = [] {
    const std::string folder = programFolder();
    return !folder.empty() && pathExists(folder);
  };
  op.removeAppIcon = [] { return removeAppIcon(systemHostDeps()); };
  op.removeTask = [] { return removeCleanupTask(systemHostDeps()); };
  op.removeCleanupProgram = removeCleanupProgram;
  op.removeEntry = deleteUninstallEntry;
  op.removeProgramFolder = removeProgramFolder;
  return op;
}

int removeFolderAfterExit(const std::vector<std::string>& args) {
  if (args.size() != 3) return 1;
  const std::string& folder = args[2];
  // Only ever this user's program folder, whatever the command line says.
  if (programFolder().empty() || !samePath(folder, programFolder())) return 1;
  const DWORD pid = static_cast<DWORD>(std::strtoul(args[1].c_str(), nullptr, 10));
  if (const Handle process{OpenProcess(SYNCHRONIZE, FALSE, pid)}) WaitForSingleObject(process.get(), 60000);
  const Status s = deleteFolder(folder);
  debugLog(s.failed() ? "卸载：程序文件夹未能删除：" + s->message : "卸载：程序文件夹已删除：" + folder);
  return s.failed() ? 1 : 0;
}

void removeUninstallLeftovers() {
  const std::string temp = temporaryFolder();
  if (temp.empty()) return;
  const std::string self = asciiLower(runningExe());
  for (const std::string& name : filesIn(temp, std::string(leftoverPrefix) + "*.exe")) {
    const std::string path = temp + name;
    if (asciiLower(path) != self) (void)removeFile(path);  // one still running stays for a later run
  }
}

}  // namespace tw
