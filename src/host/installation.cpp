#include "host/installation.h"

#include "base/fixed_names.h"
#include "base/log.h"
#include "base/path.h"
#include "base/text.h"
#include "host/app_control.h"
#include "host/commands.h"
#include "host/deployment_errors.h"
#include "host/powershell.h"

namespace tw {

bool isArm64Host(const HostDeps& deps) {
  return asciiUpper(deps.env("PROCESSOR_ARCHITECTURE")) == "ARM64" ||
         asciiUpper(deps.env("PROCESSOR_ARCHITEW6432")) == "ARM64" ||
         (deps.nativeMachine && deps.nativeMachine() == machineArm64);
}

std::string packageFileName(const HostDeps& deps) { return isArm64Host(deps) ? packageFileArm64 : packageFileX64; }

std::string firewallRefusalMessage(const std::string& output) {
  return "Windows 防火墙服务（mpssvc）未运行，系统拒绝安装 MSIX 应用（0x80073D0A）。\n请开启「Windows Defender "
         "Firewall」服务后重新运行本工具。\n\n" +
         output;
}

std::optional<std::string> appVolumeFolder(const HostDeps& deps) {
  const ProcessResult r = runCommand(
      deps.run, runPowerShellWithTimeout(deps.deadlines.packageQuery, {"-Command", appVolumeQuery()}), Collect::output);
  std::string folder = trimSpace(r.output);
  // A volume Windows names only by its GUID path has no drive to ask about here.
  if (r.error.failed() || !isAbsoluteWindowsPath(folder) || startsWith(folder, "\\\\?\\")) return std::nullopt;
  return folder;
}

namespace {

// Support staff read the deployment's own account in the log: the installer's note naming the
// activity, and the first events Windows logged under it, when PowerShell can give them.
void logDeploymentDetails(const HostDeps& deps, const std::string& output) {
  const std::string note = logNoteOf(output);
  if (!note.empty()) debugLog("安装程序的说明：" + note);
  const std::optional<std::string> activity = deploymentActivityId(output);
  if (!activity) return;
  debugLog("部署活动 ID：" + *activity);
  const ProcessResult r = runCommand(
      deps.run, runPowerShellWithTimeout(deps.deadlines.packageQuery, {"-Command", deploymentLogQuery(*activity)}),
      Collect::outputAndErrors);
  const std::string events = trimSpace(r.output);
  if (r.error.ok() && !events.empty()) debugLog("部署日志（Get-AppPackageLog）：\n" + events);
  else debugLog("部署日志无法读取：" + errorTextOrNil(r.error));
}

}  // namespace

Status installPackage(const HostDeps& deps, const std::string& packagePath) {
  const ProcessResult r = runCommand(
      deps.run, runPowerShellWithTimeout(deps.deadlines.install, {"-Command", installCommand(packagePath)}),
      Collect::outputAndErrors);
  if (r.error.ok()) return ok;
  if (r.timedOut) {
    // Ending PowerShell does not stop the deployment service, which may still register the
    // package; reporting a failure then would delete it under the installer.
    debugLog("installMSIXRaw: 安装超时，查询应用包是否已注册");
    if (isCodexInstalled(deps)) {
      debugLog("installMSIXRaw: 应用包已注册，视为安装完成");
      return ok;
    }
  }
  const std::string output = trimSpace(r.output);
  logDeploymentDetails(deps, output);
  if (contains(output, "0x80073D0A")) return makeError(firewallRefusalMessage(withoutLogNote(output)));
  Error e = wrapError("", r.error.error());
  e.message = describeInstallFailure(r.error->message, output);
  return e;
}

Status runInstallTask(const HostDeps& deps, const std::string& packagePath) {
  if (Status err = installPackage(deps, packagePath); err.failed()) return err;
  debugLog("安装完成");
  return ok;
}

}  // namespace tw
