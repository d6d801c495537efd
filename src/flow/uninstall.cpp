#include "flow/uninstall.h"

#include <vector>

#include "base/log.h"
#include "flow/exit_codes.h"

namespace tw {
namespace {

StepOutcome fromStatus(const Status& s, const std::string& done, const std::string& failedLead) {
  if (s.failed()) return {StepOutcome::failed, failedLead + s->message};
  return {StepOutcome::done, done};
}

// The record without the parts already taken back, so that a second uninstall after a failed step
// does only what is left and does not take restored files for files the user changed.
InstallRecord remainingRecord(InstallRecord r, const StepOutcome& config, const StepOutcome& auth,
                              const StepOutcome& skills, const StepOutcome& shortcut, const StepOutcome& task) {
  auto finished = [](const StepOutcome& o) { return o.state != StepOutcome::failed; };
  if (finished(config)) r.configChanged = false;
  if (finished(auth)) r.authWritten = false;
  if (finished(skills)) r.skillFiles.clear();
  if (finished(shortcut)) r.shortcut = {};
  if (finished(task)) r.taskName.clear();
  return r;
}

std::string bulletList(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += '\n';
    out += "  \u2022 " + item;
  }
  return out;
}

}  // namespace

int runUninstall(const UninstallOperations& op, Presence presence) {
  // /passive is /quiet with the progress window: no question, no final box, the same exit code.
  const bool quiet = presence == Presence::quiet;
  const bool boxes = presence == Presence::interactive;
  debugLog("卸载：开始" + std::string(quiet ? "（静默）" : boxes ? "" : "（仅显示进度）"));
  if (!op.acquireSingleInstanceLock()) {
    debugLog("卸载：配置工具正在运行，退出");
    if (boxes) op.ui.showInfo(texts::uninstallTitle, "配置工具正在运行，请先关闭它再卸载。", std::nullopt, DialogIcon::information);
    return exit_code::alreadyRunning;
  }
  Result<std::optional<InstallRecord>> read = op.readRecord();
  if (!read) {
    // Without the record nothing of the user's may be touched: it says what was there before.
    debugLog("卸载：安装记录无法读取：" + read.error().message);
    if (boxes)
      op.ui.showError(texts::uninstallTitle, "无法读取安装记录，未做任何改动：\n\n" + read.error().message, DialogIcon::error);
    return exit_code::fatal;
  }
  const InstallRecord record = read->value_or(InstallRecord{});
  const bool entry = op.entryExists();
  const bool folder = op.programFolderExists();
  if (record.empty() && !entry && !folder) {
    debugLog("卸载：没有需要卸载的内容");
    if (boxes) op.ui.showInfo(texts::uninstallTitle, texts::nothingToUninstall, std::nullopt, DialogIcon::information);
    return exit_code::success;
  }
  if (boxes && op.ui.askOkCancel(texts::uninstallTitle, texts::uninstallConfirm, "卸载", "取消", DialogIcon::warning) !=
                    DialogResult::ok) {
    debugLog("卸载：用户取消");
    return exit_code::cancelled;
  }

  std::vector<StepOutcome> steps;
  auto work = [&]() -> Status {
    const std::string home = op.codexHome();
    StepOutcome config{StepOutcome::failed, "找不到 Codex 主目录（CODEX_HOME 或 USERPROFILE，详见日志），config.toml、auth.json 和技能文件未改动"};
    StepOutcome auth = config, skills = config;
    if (!home.empty()) {
      config = undoConfigFile(home, record);
      auth = undoAuthFile(home, record);
      skills = removeSkillFiles(home, record);
    } else {
      auth = skills = {StepOutcome::failed, ""};
    }
    const StepOutcome shortcut = removeUnchangedFile(record.shortcut, "桌面快捷方式 ChatGPT.lnk ");
    // A shortcut the user kept may still show the icon.
    const StepOutcome icon = shortcut.state == StepOutcome::left ? StepOutcome{} : op.removeAppIcon();
    // The task's name carries the user's SID, not the record's word: a folder an older version
    // left without a record must not leave a task that starts a program no longer there.
    const StepOutcome task = fromStatus(op.removeTask(),
                                        record.taskName.empty() ? "本用户登录时运行的清理任务已按名称删除（如有）"
                                                                : "登录时运行的清理任务已删除",
                                        "清理任务未能删除：");
    steps = {config, auth, skills, shortcut, icon, task};

    // The entry, the program and the record stay, so that the uninstall can be run again.
    auto keepTheWayBack = [&] {
      if (Status s = op.writeRecord(remainingRecord(record, config, auth, skills, shortcut, task)); s.failed())
        steps.push_back({StepOutcome::failed, "安装记录未能更新：" + s->message});
      steps.push_back({StepOutcome::left, "Tarnwell 在「设置 → 应用」中的条目和程序保留，以便再次卸载"});
      return ok;
    };
    bool failed = false;
    for (const StepOutcome& s : steps) failed = failed || s.state == StepOutcome::failed;
    if (failed) return keepTheWayBack();
    steps.push_back(op.removeCleanupProgram());
    if (steps.back().state == StepOutcome::failed) return keepTheWayBack();
    // The entry goes only once the folder's removal is under way: without it, a folder whose
    // remover could not start would stay with no entry to remove it.
    steps.push_back(op.removeProgramFolder());
    if (steps.back().state == StepOutcome::failed) return keepTheWayBack();
    steps.push_back(fromStatus(op.removeEntry(), "「设置 → 应用」中的 Tarnwell 条目已删除", "「设置 → 应用」中的条目未能删除："));
    if (steps.back().state == StepOutcome::failed) return keepTheWayBack();
    return ok;
  };
  // Every outcome is in `steps`; the work itself always returns ok.
  if (quiet)
    (void)work();
  else
    (void)op.runWithProgress(texts::uninstallTitle, "正在卸载，请稍候", work);

  std::vector<std::string> done, left, failed;
  for (const StepOutcome& s : steps) {
    if (s.text.empty()) continue;
    debugLog("卸载：" + s.text);
    if (s.state == StepOutcome::done) done.push_back(s.text);
    if (s.state == StepOutcome::left) left.push_back(s.text);
    if (s.state == StepOutcome::failed) failed.push_back(s.text);
  }
  debugLog(failed.empty() ? "卸载：完成" : "卸载：有 " + std::to_string(failed.size()) + " 项未能完成");
  if (boxes) {
    std::string text;
    if (!failed.empty()) text += "未能完成：\n" + bulletList(failed) + "\n\n";
    if (!done.empty()) text += "已删除或恢复：\n" + bulletList(done) + "\n\n";
    text += "保留：\n";
    if (!left.empty()) text += bulletList(left) + "\n";
    text += texts::uninstallKept;
    if (!failed.empty()) text += texts::uninstallRetry;
    if (failed.empty())
      op.ui.showInfo("卸载完成", text, std::string("完成"), DialogIcon::information);
    else
      op.ui.showError("卸载未全部完成", text, DialogIcon::warning);
  }
  return failed.empty() ? exit_code::success : exit_code::fatal;
}

}  // namespace tw
