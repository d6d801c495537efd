#include "host/environment_checks.h"

#include "base/log.h"
#include "base/text.h"
#include "host/commands.h"
#include "host/powershell.h"

namespace tw {

const char* const administratorWarning =
    "检测到当前登录的是系统内置 Administrator 账户。\n\nWindows 限制该账户运行应用商店格式（MSIX）应用，\nChatGPT "
    "安装后很可能无法打开（双击图标会跳到浏览器）。\n\n建议：新建一个普通用户账户，登录后再运行本工具。";
const char* const uacWarning =
    "检测到本机已完全禁用 UAC（用户账户控制）。\n\n该设置下 Windows 无法运行应用商店格式（MSIX）应用，\nChatGPT "
    "安装后很可能无法打开。网吧/精简系统常见此设置。\n\n建议：换一台正常的个人电脑安装使用。";
const char* const firewallError =
    "这台电脑的「Windows 防火墙」服务（mpssvc）被禁用且无法启动，Windows "
    "规定必须有它才能安装应用商店格式（MSIX）的程序。\n\n网吧和精简版系统常见此问题，且往往被管理软件锁定、重启后还原，"
    "本机无法修复。\n\n请换一台正常的个人电脑安装，或先手动开启「Windows Defender Firewall」服务后重新运行本工具。";

namespace {

constexpr auto queryTimeout = std::chrono::seconds(15);
constexpr auto directRepairTimeout = std::chrono::seconds(60);
constexpr auto elevatedRepairTimeout = std::chrono::seconds(90);

// Trimmed output, or nothing when the query failed (a failed query is no answer).
std::optional<std::string> query(const HostDeps& deps, const std::string& command) {
  const ProcessResult r =
      runCommand(deps.run, runPowerShellWithTimeout(queryTimeout, {"-Command", command}), Collect::output);
  if (r.error.failed()) return std::nullopt;
  return trimSpace(r.output);
}

bool isBuiltinAdministrator(const std::string& sid) {
  return sid.size() >= 9 && startsWith(sid, "S-1-5-21-") && endsWith(sid, "-500");
}

}  // namespace

std::string msixEnvironmentWarning(const HostDeps& deps) {
  if (auto sid = query(deps, accountQuery()); sid && isBuiltinAdministrator(*sid)) return administratorWarning;
  if (auto lua = query(deps, uacQuery()); lua && *lua == "0") return uacWarning;
  return {};
}

bool firewallServiceRunning(const HostDeps& deps) {
  const auto status = query(deps, serviceStatusQuery());
  return status && asciiLower(*status) == "running";
}

Status ensureFirewallServiceRunning(const HostDeps& deps) {
  if (firewallServiceRunning(deps)) return ok;
  debugLog("防火墙服务未运行，尝试直接恢复");
  const std::string encoded = psEncode(repairScript());
  // The repairs' own results say nothing reliable; only the status checks decide.
  (void)runCommand(deps.run, runPowerShellWithTimeout(directRepairTimeout, {"-EncodedCommand", encoded}), Collect::nothing);
  if (firewallServiceRunning(deps)) {
    debugLog("防火墙服务已直接恢复");
    return ok;
  }
  debugLog("直接恢复失败，尝试提权恢复");
  // The wizard asks for elevation itself, on behalf of the window on screen: a prompt asked
  // for by a windowless process opens behind everything as a flashing taskbar button. A
  // declined prompt shows in the check that follows, like a repair that did nothing.
  ElevatedSpec elevated;
  elevated.program = systemPowerShell;
  elevated.args = {"-NoProfile", "-EncodedCommand", encoded};
  elevated.hidden = true;
  elevated.deadline = std::chrono::steady_clock::now() + elevatedRepairTimeout;
  elevated.ownerWindow = deps.ownerWindow ? deps.ownerWindow() : nullptr;
  if (deps.runElevated) (void)deps.runElevated(elevated);
  if (firewallServiceRunning(deps)) {
    debugLog("防火墙服务已提权恢复");
    return ok;
  }
  debugLog("防火墙服务无法恢复");
  return makeError(firewallError);
}


}  // namespace tw
