#include "flow/install_remedies.h"

#include "base/log.h"
#include "host/deployment_errors.h"

namespace tw {
namespace {

// The remedies that need no second install: the app counts as there, or the error stands.
Status settle(const Operations& op, const Error& err) {
  if (deploymentAction(err.message) != DeploymentAction::checkRegistered) return err;
  // Both refusals say a package of the app is on the machine, perhaps only for another user.
  if (!op.isCodexInstalled()) return err;
  debugLog(deploymentHresultOf(err) == 0x80073D06u ? "已安装更新版本的 ChatGPT，且已为当前用户注册，视为安装完成"
                                                    : "同一版本已在系统中，ChatGPT 已注册，视为安装完成");
  return ok;
}

// One more install after the remedy Windows' answer calls for; at most one per run.
Status remedy(const Operations& op, const Error& err, const std::string& packagePath) {
  switch (deploymentAction(err.message)) {
    case DeploymentAction::retryAfterStop:
      debugLog("安装包要替换的文件正被占用，关闭 ChatGPT 后再安装一次：" + err.message);
      op.killCodex();
      break;
    case DeploymentAction::firewallRepairThenRetry:
      debugLog("注册失败与防火墙服务有关，修复后再安装一次：" + err.message);
      if (Status fw = op.ensureFirewallServiceRunning(); fw.failed()) {
        debugLog("防火墙服务修复失败：" + fw->message);
        return err;
      }
      break;
    default:
      return settle(op, err);
  }
  Status again = op.installTask(packagePath);
  return again.failed() ? settle(op, again.error()) : again;
}

}  // namespace

Status downloadWithRoomCheck(const Operations& op, const std::string& url, const std::string& packagePath,
                             const std::string& tempFolder, std::optional<std::string>& shortage) {
  const Operations::SizeCheck check = [&](int64_t size, int64_t onDisk) -> Status {
    if (!op.diskSpace) return ok;
    const std::optional<std::string> appVolume = op.appVolume ? op.appVolume() : std::nullopt;
    shortage = spaceShortage(size, onDisk, op.diskSpace(tempFolder),
                             appVolume ? op.diskSpace(*appVolume) : std::nullopt);
    return shortage ? Status(makeError(*shortage)) : ok;
  };
  return op.downloadWithProgress(url, packagePath, check);
}

std::optional<std::string> packageUnfitForMachine(const Operations& op, const std::string& packagePath) {
  if (!op.packageManifest || !op.windowsVersion) return std::nullopt;
  const Result<std::string> xml = op.packageManifest(packagePath);
  Result<PackageRequirements> needs = xml ? parsePackageManifest(*xml) : fail(xml.error());
  if (!needs) {
    debugLog("安装包清单无法读取，交给安装程序检查：" + needs.error().message);
    return std::nullopt;
  }
  const std::optional<WindowsVersion> running = op.windowsVersion();
  if (!running) return std::nullopt;
  return packageUnfitReason(*needs, *running, op.isArm64Host());
}

Status installWithRemedies(const Operations& op, const std::string& packagePath, bool local) {
  // The deletion stays behind the progress window, since it may wait for a scanner still reading it.
  return op.runWithProgress("正在安装 ChatGPT", "正在安装，请稍候（约需 1-2 分钟，请勿关闭）", [&] {
    Status result = op.installTask(packagePath);
    if (result.failed()) result = remedy(op, result.error(), packagePath);
    if (!local) {
      if (result.ok()) debugLog("开始删除下载的安装包");
      op.deleteFile(packagePath);
      if (result.ok()) debugLog("安装包已删除");
    }
    return result;
  });
}

bool wantsFreshDownload(const Error& installError) {
  return deploymentAction(installError.message) == DeploymentAction::redownload;
}

}  // namespace tw
