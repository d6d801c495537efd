// The uninstall's Windows side: the user's task, the entry, the program folder and the copy of
// the wizard that removes that folder once this process has ended.
#include <windows.h>

#include "base/env.h"
#include "base/file_io.h"
#include "base/fixed_names.h"
#include "base/log.h"
#include "base/text.h"
#include "base/win32.h"
#include "config/write_config.h"
#include "flow/registration.h"
#include "flow/single_instance.h"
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

// Whether the folder has entries the wizard did not put there (or cannot be listed).
bool holdsOthers(const std::string& folder) {
  const Result<std::vector<std::optional<uint64_t>>> entries = listEntrySizes(folder);
  if (!entries) return true;
  size_t ours = 0;
  for (const std::string& name : filesIn(folder)) ours += isWizardFileName(name) ? 1 : 0;
  return entries->size() > ours;
}

std::string othersKept(const std::string& folder) {
  return "程序文件夹 " + folder + " 中有不属于本工具的文件，这些文件和文件夹保留";
}

// The wizard's own files in the folder, then the folder once nothing else is in it: it is named
// after the publisher and may hold another product's files, which stay, and the folder with them.
StepOutcome deleteWizardFiles(const std::string& folder) {
  if (!pathExists(folder)) return {StepOutcome::nothing, "程序文件夹已不存在"};
  for (const std::string& name : filesIn(folder))
    if (isWizardFileName(name))
      if (Status s = removeFile(joinPath(folder, name)); s.failed())
        return {StepOutcome::failed, "程序文件夹未能删除：" + s->message};
  if (holdsOthers(folder)) return {StepOutcome::left, othersKept(folder)};
  if (Status s = removeEmptyDirectory(folder); s.failed())
    return {StepOutcome::failed, "程序文件夹未能删除：" + s->message};
  return {StepOutcome::done, "程序文件夹已删除：" + folder};
}

std::wstring handleText(HANDLE h) { return std::to_wstring(reinterpret_cast<uintptr_t>(h)); }

// An inherited handle's value as the command line carries it; null for anything that is not an
// open handle of this process.
HANDLE handleFrom(const std::string& text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value == 0) return nullptr;
  const HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) ? h : nullptr;
}

// Starts the copy of the wizard at `remover` (in the temporary folder, which is also its working
// directory, so that it keeps no folder of ours in use) and returns once it has said it is
// running. It gets exactly two handles: this process, to wait on for as long as it lives (with
// dialogs, until the user closes the last box), and an event to say it is running.
Status startRemover(const std::string& remover, const std::string& folder, const std::string& temp) {
  HANDLE raw = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &raw, SYNCHRONIZE, TRUE, 0))
    return osError("start", remover, GetLastError());
  const Handle self(raw);
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const Handle ready(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  if (!ready) return osError("start", remover, GetLastError());

  HANDLE inherit[] = {self.get(), ready.get()};
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listBuf(listSize);
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuf.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) return osError("start", remover, GetLastError());
  AttributeList ownedList(list);
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr, nullptr))
    return osError("start", remover, GetLastError());
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = list;

  std::wstring command = L"\"" + toWide(remover) + L"\" " + toWide(removeFolderSwitch) + L" " + handleText(self.get()) +
                         L" " + handleText(ready.get()) + L" \"" + toWide(folder) + L"\"";
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(longPathForm(remover).c_str(), command.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                      nullptr, longPathForm(temp).c_str(), &si.StartupInfo, &pi))
    return osError("start", remover, GetLastError());
  const Handle thread(pi.hThread), process(pi.hProcess);

  // A security suite may stop a program started from TEMP right after it began; only a copy
  // that said it runs is trusted with the folder.
  HANDLE waits[] = {ready.get(), process.get()};
  const DWORD w = WaitForMultipleObjects(2, waits, FALSE, 60000);
  if (w == WAIT_OBJECT_0) return ok;
  DWORD exitCode = 0;
  if (w == WAIT_OBJECT_0 + 1 && GetExitCodeProcess(process.get(), &exitCode))
    return makeError(remover + " 启动后随即退出（退出码 " + std::to_string(exitCode) + "）");
  TerminateProcess(process.get(), 1);
  return makeError(remover + " 启动后没有响应");
}

StepOutcome removeProgramFolder() {
  const std::string folder = programFolder();
  if (folder.empty() || !pathExists(folder)) return {StepOutcome::nothing, "程序文件夹已不存在"};
  const std::string exe = runningExe();
  if (!samePath(parentPath(exe), folder)) return deleteWizardFiles(folder);
  // This program is the copy in that folder and cannot delete its own file: a copy of it in the
  // temporary folder waits for this process to end and deletes the folder then.
  const std::string temp = temporaryFolder();
  const std::string failedLead = "程序文件夹 " + folder + " 未能删除：无法在临时文件夹中启动删除它的程序（";
  const std::string failedTail = "）。请确认临时文件夹 %TEMP% 有可用空间、允许运行程序";
  if (temp.empty()) return {StepOutcome::failed, failedLead + "找不到临时文件夹" + failedTail};
  const std::string remover = temp + leftoverPrefix + std::to_string(GetCurrentProcessId()) + ".exe";
  if (!CopyFileW(longPathForm(exe).c_str(), longPathForm(remover).c_str(), FALSE)) {
    const Error e = osError("copy", remover, GetLastError());
    (void)removeFile(remover);  // a partial copy is of no use; a later run would remove it too
    return {StepOutcome::failed, failedLead + e.message + failedTail};
  }
  if (Status s = startRemover(remover, folder, temp); s.failed()) {
    debugLog("卸载：删除程序文件夹的程序未能启动：" + s->message);
    return {StepOutcome::failed, failedLead + s->message + failedTail};
  }
  debugLog("卸载：已启动 " + remover + " 删除程序文件夹");
  if (holdsOthers(folder))
    return {StepOutcome::done, "本工具的程序文件将在本窗口关闭后删除；" + othersKept(folder)};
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
  // The folder the wizard wrote, found as it found it: CODEX_HOME first.
  op.codexHome = [] {
    const Result<CodexHome> home = findCodexHome();
    if (!home) {
      debugLog("卸载：" + home.error().message);
      return std::string();
    }
    debugLog("卸载：Codex 主目录：" + home->path);
    return home->path;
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
  if (args.size() != 4) return 1;
  const std::string& folder = args[3];
  // Only ever this user's program folder, whatever the command line says.
  if (programFolder().empty() || !samePath(folder, programFolder())) return 1;
  const HANDLE uninstall = handleFrom(args[1]), readyEvent = handleFrom(args[2]);
  if (!uninstall || !readyEvent) return 1;
  const Handle process(uninstall);
  if (const Handle ready(readyEvent); !SetEvent(ready.get())) return 1;
  // No time limit: with dialogs the uninstall lives until the user closes its last box, and
  // Windows cannot delete the file of a program that still runs.
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    debugLog("卸载：无法等待卸载程序结束，程序文件夹保留：" + windowsErrorText(GetLastError()));
    return 1;
  }
  // The entry is deleted only by an uninstall that finished; while it is there (that deletion
  // failed), or a new run of the wizard has begun, the program stays for it.
  if (!acquireSingleInstanceLock()) {
    debugLog("卸载：配置工具又在运行，程序文件夹保留：" + folder);
    return 0;
  }
  if (uninstallEntryExists()) {
    debugLog("卸载：「设置 → 应用」中的条目仍在，程序文件夹保留：" + folder);
    return 0;
  }
  const StepOutcome outcome = deleteWizardFiles(folder);
  debugLog("卸载：" + outcome.text);
  return outcome.state == StepOutcome::failed ? 1 : 0;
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
