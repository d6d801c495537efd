// /uninstall: takes back what the wizard's runs left on this user's PC, as far as it is still the
// wizard's, and says what was removed, what stays and why.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/install_record.h"
#include "config/undo_files.h"
#include "flow/command_line.h"
#include "ui/dialogs.h"

namespace tw {

struct UninstallOperations {
  Dialogs ui;
  std::function<Status(const std::string& title, const std::string& text, const std::function<Status()>& task)>
      runWithProgress;
  std::function<bool()> acquireSingleInstanceLock;
  std::function<std::string()> codexHome;  // "" when the user's home folder is unknown
  std::function<Result<std::optional<InstallRecord>>()> readRecord;
  std::function<Status(const InstallRecord&)> writeRecord;
  std::function<bool()> entryExists;
  std::function<bool()> programFolderExists;
  // The shortcut's icon file (%APPDATA%\Quillmarsh\chatgpt.ico) while it holds the wizard's icon, and
  // its folder when that is left empty.
  std::function<StepOutcome()> removeAppIcon;
  std::function<Status()> removeTask;
  std::function<StepOutcome()> removeCleanupProgram;
  std::function<Status()> removeEntry;
  // The wizard's files in the program folder (its copy, the clean-up program, the record), and the
  // folder when nothing else is left in it; when the copy is the running program, the deletion is
  // handed to a copy in the temporary folder that waits for this one. Failed when that copy could
  // not be started: the entry must then stay.
  std::function<StepOutcome()> removeProgramFolder;
};

// The exit status: 0 when everything was taken back (or there was nothing), exit_code::fatal when
// a step failed, exit_code::cancelled when the user said no, exit_code::alreadyRunning. Only an
// interactive run asks and shows boxes; /passive shows the progress window, /quiet nothing.
int runUninstall(const UninstallOperations& op, Presence presence);

namespace texts {
inline constexpr const char* uninstallTitle = "卸载 Tarnwell";
inline constexpr const char* uninstallConfirm =
    "将撤销 Tarnwell 对本机所做的更改：\n\n"
    "  \u2022 config.toml 中的中转站设置（恢复原设置）\n"
    "  \u2022 auth.json 中的 API Key（恢复原登录信息）\n"
    "  \u2022 图片生成技能文件\n"
    "  \u2022 桌面上的 ChatGPT 快捷方式和登录时的清理任务\n"
    "  \u2022 本工具保存在「%LOCALAPPDATA%\\Programs\\Quillmarsh」中的程序\n\n"
    "ChatGPT 应用本身不会被卸载。如需卸载 ChatGPT，\n请在「设置 → 应用」中找到 ChatGPT 后点击「卸载」。\n\n"
    "是否继续？";
inline constexpr const char* nothingToUninstall = "没有需要卸载的内容：本机上没有 Tarnwell 留下的配置或程序。";
inline constexpr const char* uninstallKept =
    "  \u2022 ChatGPT 应用及其用户数据（中文界面已是应用自身的一部分）\n"
    "  \u2022 修改前留下的备份文件（.codex 文件夹中的 .bak 文件），可手动删除\n"
    "  \u2022 诊断日志 %TEMP%\\tarnwell-debug.log，供排查问题";
inline constexpr const char* uninstallRetry =
    "\n\n请关闭可能占用这些文件的程序后再次卸载（设置 → 应用 → Tarnwell → 卸载）。";
}  // namespace texts

}  // namespace tw
