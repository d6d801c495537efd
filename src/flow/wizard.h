// The whole wizard run, top to bottom: start-up, detection, warnings, welcome, key, configuration,
// installation when the app was missing, shortcut, restart and goodbye.
#pragma once

#include <optional>

#include "flow/operations.h"
#include "flow/questions.h"

namespace tw {

struct WizardSettings {
  std::string keyPrefix;
  std::string dashboardUrl;
  std::string packageDownloadBase;
  std::optional<Unattended> unattended;  // set for /quiet and /passive
};

// The run's exit status: 0 for every run a person watched (their way out was their choice);
// for an unattended run, the code of the way it ended (flow/exit_codes.h).
int runWizard(const Operations& op, const WizardSettings& settings);

// The flow's fixed texts, shared with the tests that check what the user sees.
namespace texts {
inline constexpr const char* configFailedLead = "配置失败：\n\n";
inline constexpr const char* cannotInstallLead = "配置已保存，但当前系统环境无法安装 ChatGPT：\n\n";
inline constexpr const char* downloadFailedLead = "配置已保存，但下载 ChatGPT 失败：\n\n";
inline constexpr const char* downloadFailedTail = "\n\n请检查网络后重新运行本工具，会自动跳过已填好的配置。";
inline constexpr const char* noTempFolder =
    "找不到可保存安装包的临时文件夹（环境变量 TMP、TEMP 应为完整路径，例如 C:\\Users\\用户名\\AppData\\Local\\Temp）。";
inline constexpr const char* installFailedLead = "配置已保存，但安装 ChatGPT 失败：\n\n";
// The last line of every error box after the key stage: where the diagnostic log lies, so that
// the user can send it to support. "" when there is no log.
std::string logPathLine();
}  // namespace texts

}  // namespace tw
