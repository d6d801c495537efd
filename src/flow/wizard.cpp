#include "flow/wizard.h"

#include "base/fixed_names.h"
#include "base/log.h"
#include "flow/exit_codes.h"
#include "flow/install_remedies.h"

namespace tw {

std::string texts::logPathLine() {
  const std::string& path = debugLogPath();
  return path.empty() ? std::string() : "\n\n诊断日志（联系客服时请附上）：" + path;
}

namespace {

void showCannotInstall(const Operations& op, const std::string& why) {
  op.ui.showError("无法安装", texts::cannotInstallLead + why + texts::logPathLine(), DialogIcon::error);
}

void showDownloadFailed(const Operations& op, const Error& err) {
  debugLog("下载失败：" + err.message);
  op.ui.showError("下载失败", texts::downloadFailedLead + err.message + texts::downloadFailedTail + texts::logPathLine(),
                  DialogIcon::error);
}

// The installation stage for a machine without the app: none to go on, else the exit code.
Ending installApp(const Operations& op, const WizardSettings& settings) {
  debugLog("检查 MSIX 安装环境（防火墙服务）");
  if (Status err = op.runWithProgress("正在检查安装环境", "正在检查系统服务，请稍候", op.ensureFirewallServiceRunning); err.failed()) {
    debugLog("安装环境检查未通过：" + err->message);
    showCannotInstall(op, err->message);
    return exit_code::firewallServiceNotRunning;
  }
  debugLog("安装环境检查通过");

  const std::string fileName = op.isArm64Host() ? packageFileArm64 : packageFileX64;
  const std::string url = settings.packageDownloadBase + packageDownloadPath + fileName;
  std::string packagePath;
  bool local = false;
  if (const std::optional<std::string> exe = op.executablePath()) {
    const std::string candidate = op.joinPath(op.parentDir(*exe), fileName);
    const std::optional<int64_t> size = op.fileSize(candidate);
    if (size && *size > 0) {
      debugLog("发现本地安装包，跳过下载：" + candidate);
      packagePath = candidate;
      local = true;
    }
  }
  if (!local) {
    debugLog("本地未发现安装包，开始下载 msix");
    const std::optional<std::string> folder = op.tempDir();
    // Without a folder the package would be saved relative to the current folder, which is
    // usually the wizard's own: every later run would take it for the user's package and keep it.
    Status err = makeError(texts::noTempFolder);
    std::optional<std::string> shortage;
    if (folder) {
      packagePath = op.joinPath(*folder, fileName);
      err = downloadWithRoomCheck(op, url, packagePath, *folder, shortage);
    }
    if (shortage) {
      debugLog("磁盘空间不足，未下载：" + *shortage);
      showCannotInstall(op, *shortage);
      return exit_code::diskFull;
    }
    if (err.failed()) {
      showDownloadFailed(op, err.error());
      return folder ? exit_code::forDownloadFailure(err.error()) : exit_code::fatal;
    }
    debugLog("下载完成，开始安装 msix");
  }

  // A package the user put beside the wizard is theirs; only the wizard's own download goes,
  // whatever the outcome: a package left behind only takes space in the temporary folder.
  if (const std::optional<std::string> unfit = packageUnfitForMachine(op, packagePath)) {
    debugLog("安装包不适合这台电脑：" + *unfit);
    if (!local) op.deleteFile(packagePath);
    showCannotInstall(op, *unfit);
    return exit_code::fatal;
  }
  Status installed = installWithRemedies(op, packagePath, local);
  if (installed.failed() && !local && wantsFreshDownload(installed.error())) {
    debugLog("下载的安装包无法使用，重新下载一次：" + installed->message);
    if (Status err = op.downloadWithProgress(url, packagePath, nullptr); err.failed()) {
      showDownloadFailed(op, err.error());
      return exit_code::forDownloadFailure(err.error());
    }
    installed = installWithRemedies(op, packagePath, local);
  }
  if (installed.failed()) {
    debugLog("安装失败：" + installed->message);
    op.ui.showError("安装失败", texts::installFailedLead + installed->message + texts::logPathLine(),
                    DialogIcon::error);
    return exit_code::forInstallFailure(installed.error());
  }

  // The flow goes on whatever happened in the first launch; the task itself always returns ok.
  (void)op.runWithProgress("正在完成配置", "正在初始化 ChatGPT 界面，请稍候", [&]() -> Status {
    op.firstLaunchTask();
    return ok;
  });
  return std::nullopt;
}

int runSteps(const Operations& op, const WizardSettings& settings, const Questions& ask) {
  op.deleteLog();
  debugLog("程序启动");
  if (!op.acquireSingleInstanceLock()) {
    debugLog("检测到已有实例在运行，退出");
    ask.anotherInstance();
    return exit_code::alreadyRunning;
  }

  // Asked once: first thing in an unattended run, after the welcome in a person's.
  std::optional<std::string> key;
  const auto settleKey = [&]() -> Ending {
    if (key) return std::nullopt;
    std::expected<std::string, int> k = ask.key();
    if (!k) return k.error();
    key = std::move(*k);
    return std::nullopt;
  };
  if (ask.keyFirst) {
    if (Ending end = settleKey()) return *end;
  }

  debugLog("检测 Codex 是否已安装");
  bool installed = false;
  // The answer comes back in `installed`; the task itself always returns ok.
  (void)op.runWithProgress(productName, "正在检测运行环境，请稍候", [&]() -> Status {
    installed = op.isCodexInstalled();
    return ok;
  });

  if (installed) {
    debugLog("Codex 已安装，检测是否在运行");
    if (Ending end = ask.appRunning()) return *end;
  } else {
    debugLog("Codex 未安装，下载安装将在配置完成后进行");
  }

  const std::string warning = op.msixEnvironmentWarning();
  if (!warning.empty()) {
    if (Ending end = ask.environmentWarning(warning)) return *end;
  }
  if (Ending end = ask.welcome()) return *end;

  if (Ending end = settleKey()) return *end;

  debugLog("API Key 验证通过，开始写入配置文件");
  if (Status err = op.writeConfig(*key); err.failed()) {
    debugLog("写入配置文件失败：" + err->message);
    op.ui.showError("错误", texts::configFailedLead + err->message + texts::logPathLine(), DialogIcon::error);
    return exit_code::forWriteFailure(err.error());
  }
  debugLog("配置文件写入完成");
  op.registerInstall();

  if (!installed) {
    if (Ending end = installApp(op, settings)) return *end;
  }

  debugLog("开始创建桌面快捷方式");
  // The setup works without the shortcut, and the shortcut code has logged its own error; the
  // line after it marks the end of the step either way.
  (void)op.runWithProgress("正在完成配置", "正在创建桌面快捷方式，请稍候", op.createDesktopShortcut);
  debugLog("桌面快捷方式创建完成");

  debugLog("启动 Codex 供用户使用");
  op.killCodex();
  op.sleep(std::chrono::seconds(1));
  // The setup is done either way, and the user can start the app from the Start menu.
  (void)op.launchCodex();

  ask.finished();
  return exit_code::success;
}

}  // namespace

int runWizard(const Operations& op, const WizardSettings& settings) {
  const KeySettings keys{settings.keyPrefix, settings.dashboardUrl};
  if (!settings.unattended) {
    runSteps(op, settings, askTheUser(op, keys));
    return exit_code::success;
  }
  const Unattended& run = *settings.unattended;
  int code = runSteps(op, settings, decideUnattended(op, keys, run));
  // Only a finished run may take the key away: one that ends for the network or a running app
  // is started again at the next logon and needs the file then.
  if (run.deleteKeyFile && run.keyFile) {
    if (code != exit_code::success) {
      debugLog("运行未完成，Key 文件保留（/deletekeyfile 只在成功后删除）");
    } else if (Status s = op.deleteKeyFile(*run.keyFile); s.failed()) {
      debugLog("错误：按 /deletekeyfile 删除 Key 文件失败，文件仍在：" + s->message);
      code = exit_code::keyFileKept;
    } else {
      debugLog("按 /deletekeyfile 删除 Key 文件");
    }
  }
  debugLog("无人值守运行结束，退出码 " + std::to_string(code));
  return code;
}

}  // namespace tw
