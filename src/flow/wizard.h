// The whole wizard run, top to bottom: start-up, detection, warnings, welcome, key, configuration,
// installation when the app was missing, shortcut, restart and goodbye.
#pragma once

#include "flow/operations.h"

namespace tw {

struct WizardSettings {
  std::string keyPrefix;
  std::string dashboardUrl;
  std::string packageDownloadBase;
};

void runWizard(const Operations& op, const WizardSettings& settings);

// The flow's fixed texts, shared with the tests that check what the user sees.
namespace texts {
inline constexpr const char* secondInstance = "配置工具已经在运行中，请先完成或关闭已打开的那个窗口。";
inline constexpr const char* appRunningPrompt =
    "检测到 ChatGPT 正在运行。\n\n请完全关闭 ChatGPT（包括右下角系统托盘），\n关闭后点击「已关闭，继续」。";
inline constexpr const char* environmentWarningQuestion = "\n\n是否仍要继续配置安装？";
inline constexpr const char* welcome =
    "Tarnwell\n\n本程序将自动完成 ChatGPT 的接入配置：\n\n  \u2022 无需 OpenAI 账号即可使用\n  \u2022 "
    "支持首次安装和已有账号用户\n  \u2022 支持从其他中转站切换过来\n\n准备好后点击「开始配置」。";
inline constexpr const char* configFailedLead = "配置失败：\n\n";
inline constexpr const char* cannotInstallLead = "配置已保存，但当前系统环境无法安装 ChatGPT：\n\n";
inline constexpr const char* downloadFailedLead = "配置已保存，但下载 ChatGPT 失败：\n\n";
inline constexpr const char* downloadFailedTail = "\n\n请检查网络后重新运行本工具，会自动跳过已填好的配置。";
inline constexpr const char* noTempFolder =
    "找不到可保存安装包的临时文件夹（环境变量 TMP、TEMP 应为完整路径，例如 C:\\Users\\用户名\\AppData\\Local\\Temp）。";
inline constexpr const char* installFailedLead = "配置已保存，但安装 ChatGPT 失败：\n\n";
inline constexpr const char* finished =
    "\u2713  ChatGPT 已安装并配置完成！\n\nChatGPT 已自动打开，可直接开始使用。\n如果没有看到窗口，双击桌面上的「ChatGPT」图标，\n"
    "或在开始菜单找到 ChatGPT 点击即可。\n\n无需 OpenAI 账号即可使用。";
// The last line of every error box after the key stage: where the diagnostic log lies, so that
// the user can send it to support. "" when there is no log.
std::string logPathLine();
}  // namespace texts

}  // namespace tw
