#include "flow/wizard.h"

#include "base/fixed_names.h"
#include "base/log.h"
#include "flow/install_remedies.h"
#include "flow/key_stage.h"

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

// The installation stage for a machine without the app. False when the run must end.
bool installApp(const Operations& op, const WizardSettings& settings) {
  debugLog("检查 MSIX 安装环境（防火墙服务）");
  if (Status err = op.runWithProgress("正在检查安装环境", "正在检查系统服务，请稍候", op.ensureFirewallServiceRunning)) {
    debugLog("安装环境检查未通过：" + err->message);
    showCannotInstall(op, err->message);
    return false;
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
      return false;
    }
    if (err) {
      showDownloadFailed(op, *err);
      return false;
    }
    debugLog("下载完成，开始安装 msix");
  }

  // A package the user put beside the wizard is theirs; only the wizard's own download goes,
  // whatever the outcome: a package left behind only takes space in the temporary folder.
  if (const std::optional<std::string> unfit = packageUnfitForMachine(op, packagePath)) {
    debugLog("安装包不适合这台电脑：" + *unfit);
    if (!local) op.deleteFile(packagePath);
    showCannotInstall(op, *unfit);
    return false;
  }
  Status installed = installWithRemedies(op, packagePath, local);
  if (installed && !local && wantsFreshDownload(*installed)) {
    debugLog("下载的安装包无法使用，重新下载一次：" + installed->message);
    if (Status err = op.downloadWithProgress(url, packagePath, nullptr)) {
      showDownloadFailed(op, *err);
      return false;
    }
    installed = installWithRemedies(op, packagePath, local);
  }
  if (installed) {
    debugLog("安装失败：" + installed->message);
    op.ui.showError("安装失败", texts::installFailedLead + installed->message + texts::logPathLine(),
                    DialogIcon::error);
    return false;
  }

  op.runWithProgress("正在完成配置", "正在初始化 ChatGPT 界面，请稍候", [&]() -> Status {
    op.firstLaunchTask();
    return ok;
  });
  return true;
}

}  // namespace

void runWizard(const Operations& op, const WizardSettings& settings) {
  op.deleteLog();
  debugLog("程序启动");
  if (!op.acquireSingleInstanceLock()) {
    debugLog("检测到已有实例在运行，退出");
    op.ui.showInfo(productName, texts::secondInstance, std::nullopt, DialogIcon::information);
    return;
  }

  debugLog("检测 Codex 是否已安装");
  bool installed = false;
  op.runWithProgress(productName, "正在检测运行环境，请稍候", [&]() -> Status {
    installed = op.isCodexInstalled();
    return ok;
  });

  if (installed) {
    debugLog("Codex 已安装，检测是否在运行");
    while (op.isCodexRunning()) {
      if (op.ui.askOkCancel(productName, texts::appRunningPrompt, "已关闭，继续", "取消", DialogIcon::warning) !=
          DialogResult::ok)
        return;
    }
  } else {
    debugLog("Codex 未安装，下载安装将在配置完成后进行");
  }

  const std::string warning = op.msixEnvironmentWarning();
  if (!warning.empty()) {
    debugLog("检测到不适合运行 MSIX 应用的环境，弹出预警");
    if (op.ui.askOkCancel("环境提醒", warning + texts::environmentWarningQuestion, "仍要继续", "退出",
                          DialogIcon::warning) != DialogResult::ok) {
      debugLog("用户在环境预警处退出");
      return;
    }
  }

  debugLog("进入欢迎界面");
  if (op.ui.askOkCancel(productName, texts::welcome, "开始配置", "取消", DialogIcon::information) !=
      DialogResult::ok) {
    debugLog("用户在欢迎界面取消，退出");
    return;
  }

  const std::optional<std::string> key = runKeyStage(op, settings.keyPrefix, settings.dashboardUrl);
  if (!key) return;

  debugLog("API Key 验证通过，开始写入配置文件");
  if (Status err = op.writeConfig(*key)) {
    debugLog("写入配置文件失败：" + err->message);
    op.ui.showError("错误", texts::configFailedLead + err->message + texts::logPathLine(), DialogIcon::error);
    return;
  }
  debugLog("配置文件写入完成");

  if (!installed && !installApp(op, settings)) return;

  debugLog("开始创建桌面快捷方式");
  op.runWithProgress("正在完成配置", "正在创建桌面快捷方式，请稍候", op.createDesktopShortcut);
  debugLog("桌面快捷方式创建完成");

  debugLog("启动 Codex 供用户使用");
  op.killCodex();
  op.sleep(std::chrono::seconds(1));
  op.launchCodex();

  debugLog("准备显示配置完成提示");
  op.ui.showInfo("配置完成", texts::finished, std::string("完成"), DialogIcon::information);
}

}  // namespace tw
