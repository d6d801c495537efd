// The questions a run puts to a person, and who answers them: the user through the wizard's
// dialogs, or, in a run nobody watches (/quiet, /passive), the decisions its switches stand for.
// The flow asks; every answer of an unattended run and its log line are taken here, in one place.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "flow/command_line.h"
#include "flow/operations.h"

namespace tw {

// What a run nobody watches was started with.
struct Unattended {
  std::optional<std::string> keyFile;  // read first when given
  bool deleteKeyFile = false;  // once the run has finished (exit 0): a run that ends early is tried again
  std::string environmentKey;  // TARNWELL_KEY as it was, already taken out of the environment
  bool closeApps = false;
  bool skipKeyCheck = false;
};

// None to go on; otherwise the run ends, with this exit code.
using Ending = std::optional<int>;

struct Questions {
  // The key is settled before the run changes anything (true), or after the welcome (false).
  bool keyFirst = false;
  std::function<void()> anotherInstance;
  std::function<Ending()> appRunning;  // asked while the installed app may still run
  std::function<Ending(const std::string& warning)> environmentWarning;
  std::function<Ending()> welcome;
  std::function<std::expected<std::string, int>()> key;  // the accepted key, or the exit code
  std::function<void()> finished;
};

struct KeySettings {
  std::string prefix;
  std::string dashboardUrl;
};

Questions askTheUser(const Operations& op, const KeySettings& keys);
Questions decideUnattended(const Operations& op, const KeySettings& keys, const Unattended& run);

// The dialog layer of an unattended run: no message box or entry box ever appears (a call is
// logged and answered as if the box could not be shown); progress windows appear under /passive
// and not at all under /quiet.
Dialogs unattendedDialogs(const Dialogs& screen, Presence presence);

// The key of an unattended run from its file or the environment, cleaned and checked for its
// form like a typed key; the exit code when there is none or it is malformed. Never logs the key.
[[nodiscard]] std::expected<std::string, int> unattendedKey(const Operations& op, const std::string& prefix,
                                                           const Unattended& run);

// The questions' fixed texts, shared with the tests that check what the user sees.
namespace texts {
inline constexpr const char* secondInstance = "配置工具已经在运行中，请先完成或关闭已打开的那个窗口。";
inline constexpr const char* appRunningPrompt =
    "检测到 ChatGPT 正在运行。\n\n请完全关闭 ChatGPT（包括右下角系统托盘），\n关闭后点击「已关闭，继续」。";
inline constexpr const char* environmentWarningQuestion = "\n\n是否仍要继续配置安装？";
inline constexpr const char* welcome =
    "Tarnwell\n\n本程序将自动完成 ChatGPT 的接入配置：\n\n  \u2022 无需 OpenAI 账号即可使用\n  \u2022 "
    "支持首次安装和已有账号用户\n  \u2022 支持从其他中转站切换过来\n\n准备好后点击「开始配置」。";
inline constexpr const char* finished =
    "\u2713  ChatGPT 已安装并配置完成！\n\nChatGPT 已自动打开，可直接开始使用。\n如果没有看到窗口，双击桌面上的「ChatGPT」图标，\n"
    "或在开始菜单找到 ChatGPT 点击即可。\n\n无需 OpenAI 账号即可使用。";
}  // namespace texts

}  // namespace tw
