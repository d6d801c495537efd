#include "host/deployment_errors.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "base/text.h"

namespace tw {
namespace {

using enum DeploymentAction;

// What Windows answers for the refusals users meet. Policy codes only say where the setting is:
// the wizard never changes a policy or a security setting to get past a refusal.
constexpr DeploymentCode kCodes[] = {
    {0x80073D02, 0, "ERROR_PACKAGES_IN_USE",
     "ChatGPT 或它的相关程序仍在运行，占用了安装需要替换的文件。请完全退出 ChatGPT（包括右下角系统托盘）后重新运行本工具；"
     "仍不行时请重启电脑后再试。",
     retryAfterStop},
    {0x80073D06, 0, "ERROR_INSTALL_PACKAGE_DOWNGRADE",
     "电脑上已有更新版本的 ChatGPT，但当前用户无法使用它，Windows 不允许再安装这个较旧的版本。请向中转站客服获取最新的"
     "安装包后重新运行本工具。",
     checkRegistered},
    {0x80073CFB, 0, "ERROR_PACKAGE_ALREADY_EXISTS",
     "电脑上已有同一版本但内容不同的 ChatGPT，Windows 拒绝覆盖。请在「设置 → 应用」中卸载 ChatGPT 后重新运行本工具。",
     checkRegistered},
    {0x80073CF0, 0, "ERROR_INSTALL_OPEN_PACKAGE_FAILED",
     "安装包无法打开，文件可能已损坏或不完整。请重新运行本工具重新下载；若安装包是放在本工具旁边的，请重新获取一份。", redownload},
    {0x800B0100, 0, "TRUST_E_NOSIGNATURE",
     "安装包没有有效的数字签名，文件可能已损坏或被改动。请重新运行本工具重新下载；问题依旧时请联系中转站客服。", redownload},
    {0x800B0109, 0, "CERT_E_UNTRUSTEDROOT",
     "安装包的签名证书不受这台电脑信任。请通过「设置 → Windows 更新」更新系统后重新运行本工具；问题依旧时请联系中转站客服。",
     explain},
    {0x80073CF6, 0x800706D9, "ERROR_INSTALL_REGISTRATION_FAILURE",
     "注册 ChatGPT 时 Windows 防火墙服务（mpssvc）没有响应（0x800706D9）。请开启「Windows Defender Firewall」服务后重新运行本工具。",
     firewallRepairThenRetry},
    {0x80073CF6, 0, "ERROR_INSTALL_REGISTRATION_FAILURE",
     "Windows 无法注册 ChatGPT。请重启电脑后重新运行本工具；问题依旧时请把诊断日志发给中转站客服。", explain},
    {0x80073CFF, 0, "ERROR_INSTALL_POLICY_FAILURE",
     "这台电脑的策略只允许安装来自 Microsoft Store 的应用（组策略「计算机配置 → 管理模板 → Windows 组件 → 应用包部署 → "
     "允许安装所有受信任的应用」）。请联系电脑的管理员允许后重新运行本工具。",
     explain},
    {0x80073D01, 0, "ERROR_DEPLOYMENT_BLOCKED_BY_POLICY",
     "这台电脑的策略（例如 AppLocker 或「应用包部署」组策略）禁止安装这个应用。请联系电脑的管理员；本工具不会更改系统策略。",
     explain},
    {0x80073CFD, 0, "ERROR_INSTALL_PREREQUISITE_FAILED",
     "这台电脑的 Windows 版本太旧，不满足 ChatGPT 的要求（需要的版本见下方 Windows 的说明）。请通过「设置 → Windows 更新」"
     "升级系统后重新运行本工具。",
     explain},
    {0x80073CF3, 0, "ERROR_INSTALL_RESOLVE_DEPENDENCY_FAILED",
     "ChatGPT 依赖的系统组件（框架）缺失或版本太旧，Windows 在下方说明中给出了它的名称。请通过 Microsoft Store 或 Windows "
     "更新安装该组件后重新运行本工具。",
     explain},
    {0x80073CF4, 0, "ERROR_INSTALL_OUT_OF_DISK_SPACE",
     "磁盘空间不足，无法安装。ChatGPT 安装在 Windows 保存新应用的磁盘上（通常是系统盘 C:，见「设置 → 系统 → 存储 → "
     "更改新内容的保存位置」），需要约与安装包同样大小的可用空间；请清理该磁盘后重新运行本工具。",
     explain},
    {0x80070070, 0, "ERROR_DISK_FULL",
     "磁盘已满，无法安装。ChatGPT 安装在 Windows 保存新应用的磁盘上（通常是系统盘 C:，见「设置 → 系统 → 存储 → "
     "更改新内容的保存位置」），需要约与安装包同样大小的可用空间；请清理该磁盘后重新运行本工具。",
     explain},
    {0x80073D10, 0, "ERROR_INSTALL_WRONG_PROCESSOR_ARCHITECTURE",
     "安装包的处理器架构与这台电脑不符（例如在 ARM 电脑上安装 x64 版本）。请联系中转站客服获取适合这台电脑的安装包。", explain},
    {0x80073D19, 0, "ERROR_DEPLOYMENT_BLOCKED_BY_USER_LOG_OFF",
     "安装时当前用户的配置文件没有加载（本工具以另一个用户的身份运行，或该用户已注销）。请以要使用 ChatGPT 的用户登录 Windows，"
     "直接双击运行本工具，不要用「以其他用户身份运行」。",
     explain},
    {0x80070005, 0, "E_ACCESSDENIED",
     "Windows 拒绝访问，无法安装（可能被安全软件拦截，或账户权限受限）。请以平常登录的用户直接运行本工具；问题依旧时请联系电脑的管理员。",
     explain},
    {0x80073D0A, 0, "ERROR_INSTALL_FIREWALL_SERVICE_NOT_RUNNING",
     "Windows 防火墙服务（mpssvc）未运行，系统拒绝安装 MSIX 应用（0x80073D0A）。\n请开启「Windows Defender Firewall」服务后重新"
     "运行本工具。",
     explain},
};

// "0x" and eight upper-case hex digits at `at`, the way Windows prints an HRESULT. Lower-case
// digits are not Windows' form and are left alone.
std::optional<uint32_t> hexAt(std::string_view s, size_t at) {
  if (s.substr(at, 2) != "0x" || at + 10 > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = at + 2; i < at + 10; ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') v = v * 16 + uint32_t(c - '0');
    else if (c >= 'A' && c <= 'F') v = v * 16 + uint32_t(c - 'A' + 10);
    else return std::nullopt;
  }
  if (at + 10 < s.size() && std::isxdigit(static_cast<unsigned char>(s[at + 10]))) return std::nullopt;
  return v;
}

// The first code after any of the markers, skipping blanks and one colon (ASCII or full-width).
std::optional<uint32_t> codeAfter(std::string_view s, std::initializer_list<std::string_view> markers) {
  for (std::string_view marker : markers) {
    for (size_t at = s.find(marker); at != std::string_view::npos; at = s.find(marker, at + 1)) {
      size_t p = at + marker.size();
      while (p < s.size() && s[p] == ' ') ++p;
      if (s.substr(p, 1) == ":") ++p;
      else if (s.substr(p, 3) == "\uFF1A") p += 3;
      while (p < s.size() && s[p] == ' ') ++p;
      if (std::optional<uint32_t> v = hexAt(s, p)) return v;
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> lines(std::string_view s) { return splitAt(s, '\n'); }

bool isLogNoteLine(std::string_view line) {
  return contains(line, "[ActivityId]") || contains(line, "Get-AppPackageLog") || contains(line, "Get-AppxLog");
}

bool isGuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// The framework Windows names in a dependency refusal: `framework "X"` or `框架 "X"` / `框架“X”`.
std::string missingFramework(std::string_view output) {
  for (std::string_view marker : {"framework \"", "框架 \"", "框架\"", "框架“", "框架 “"}) {
    const size_t at = output.find(marker);
    if (at == std::string_view::npos) continue;
    const size_t start = at + marker.size();
    const size_t end = output.find_first_of("\"\n", start);
    const size_t curly = output.find("”", start);
    const size_t stop = std::min(end, curly);
    if (stop != std::string_view::npos && stop > start && stop - start < 200)
      return std::string(output.substr(start, stop - start));
  }
  return {};
}

}  // namespace

std::span<const DeploymentCode> deploymentCodes() { return kCodes; }

std::optional<uint32_t> findDeploymentHresult(std::string_view output) {
  if (auto v = codeAfter(output, {"HRESULT"})) return v;
  for (std::string_view line : lines(output)) {
    std::string_view t = line;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    for (std::string_view word : {"error ", "错误 ", "错误"})
      if (startsWith(t, word))
        if (auto v = hexAt(t, word.size())) return v;
  }
  for (size_t at = output.find("0x8"); at != std::string_view::npos; at = output.find("0x8", at + 1)) {
    if (at > 0 && std::isalnum(static_cast<unsigned char>(output[at - 1]))) continue;
    if (auto v = hexAt(output, at)) return v;
  }
  return std::nullopt;
}

const DeploymentCode* classifyDeployment(std::string_view output) {
  const std::optional<uint32_t> code = findDeploymentHresult(output);
  if (!code) return nullptr;
  for (const DeploymentCode& row : kCodes) {
    if (row.hresult != *code) continue;
    if (row.inner && !contains(output, hresultHex(row.inner))) continue;
    return &row;
  }
  return nullptr;
}

DeploymentAction deploymentAction(std::string_view output) {
  const DeploymentCode* row = classifyDeployment(output);
  return row ? row->action : explain;
}

std::optional<uint32_t> deploymentHresultOf(const Error& e) { return findDeploymentHresult(e.message); }

std::string hresultHex(uint32_t hresult) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hresult));
  return text;
}

std::string withoutLogNote(std::string_view output) {
  std::string out;
  for (std::string_view line : lines(output)) {
    if (isLogNoteLine(line)) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return trimSpace(out);
}

std::string logNoteOf(std::string_view output) {
  std::string out;
  for (std::string_view line : lines(output)) {
    if (!isLogNoteLine(line)) continue;
    if (!out.empty()) out += '\n';
    out += trimSpace(line);
  }
  return out;
}

std::optional<std::string> deploymentActivityId(std::string_view output) {
  for (std::string_view marker : {"[ActivityId]", "-ActivityID"}) {
    const size_t at = output.find(marker);
    if (at == std::string_view::npos) continue;
    size_t p = at + marker.size();
    while (p < output.size() && output[p] == ' ') ++p;
    const std::string_view id = output.substr(p, 36);
    if (isGuid(id)) return std::string(id);
  }
  return std::nullopt;
}

std::string describeInstallFailure(std::string_view runError, std::string_view trimmedOutput) {
  const std::string output = withoutLogNote(trimmedOutput);
  const DeploymentCode* row = classifyDeployment(trimmedOutput);
  if (row && row->hresult == 0x80073D0A) return std::string(row->sentence) + "\n\n" + output;
  std::string text;
  if (row) {
    text = row->sentence;
    if (row->hresult == 0x80073CF3)
      if (const std::string framework = missingFramework(output); !framework.empty())
        text += "缺少的组件：" + framework + "。";
    text += "\n\n" + hresultHex(row->hresult) + "（" + row->name + "）\n";
  }
  text += std::string(runError) + "\n" + output;
  return text;
}

}  // namespace tw
