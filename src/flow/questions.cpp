#include "flow/questions.h"

#include "base/fixed_names.h"
#include "base/log.h"
#include "flow/exit_codes.h"
#include "flow/key_stage.h"

namespace tw {
namespace {

// A relay's error page could quote the Authorization header back: the key never reaches the log.
std::string withoutKey(std::string text, const std::string& key) {
  if (key.empty()) return text;
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) text.replace(at, key.size(), "***");
  return text;
}

std::expected<std::string, int> checkedOnline(const Operations& op, const std::string& key, const Unattended& run) {
  // The same window a person sees while the key is checked; /quiet's dialog layer opens none.
  ProgressHandle checking = op.ui.openProgress("正在验证 API Key", 0);
  if (checking.opened) checking.setText("正在连接服务器验证密钥...");
  const KeyCheck check = op.validateApiKey(key);
  checking.close();

  if (check.error.ok()) return key;
  const std::string reason = withoutKey(check.error->message, key);
  if (check.refused) {
    debugLog("API Key 被服务器拒绝，退出：" + reason);
    return std::unexpected(exit_code::keyRefused);
  }
  if (run.skipKeyCheck) {
    debugLog("无法验证 API Key，按 /skipkeycheck 继续：" + reason);
    return key;
  }
  debugLog("无法验证 API Key，退出（可加 /skipkeycheck 跳过验证）：" + reason);
  return std::unexpected(exit_code::noNetwork);
}

}  // namespace

Questions askTheUser(const Operations& op, const KeySettings& keys) {
  Questions q;
  q.anotherInstance = [&op] {
    op.ui.showInfo(productName, texts::secondInstance, std::nullopt, DialogIcon::information);
  };
  q.appRunning = [&op]() -> Ending {
    while (op.isCodexRunning()) {
      if (op.ui.askOkCancel(productName, texts::appRunningPrompt, "已关闭，继续", "取消", DialogIcon::warning) !=
          DialogResult::ok)
        return exit_code::cancelled;
    }
    return std::nullopt;
  };
  q.environmentWarning = [&op](const std::string& warning) -> Ending {
    debugLog("检测到不适合运行 MSIX 应用的环境，弹出预警");
    if (op.ui.askOkCancel("环境提醒", warning + texts::environmentWarningQuestion, "仍要继续", "退出",
                          DialogIcon::warning) == DialogResult::ok)
      return std::nullopt;
    debugLog("用户在环境预警处退出");
    return exit_code::cancelled;
  };
  q.welcome = [&op]() -> Ending {
    debugLog("进入欢迎界面");
    const DialogResult answer =
        op.ui.askOkCancel(productName, texts::welcome, "开始配置", "取消", DialogIcon::information);
    if (answer == DialogResult::ok) return std::nullopt;
    // The first box is where a session without a usable desktop shows: that is not the user's "no".
    debugLog(answer == DialogResult::failed ? "欢迎界面无法显示，退出" : "用户在欢迎界面取消，退出");
    return exit_code::cancelled;
  };
  q.key = [&op, keys]() -> std::expected<std::string, int> {
    std::optional<std::string> key = runKeyStage(op, keys.prefix, keys.dashboardUrl);
    if (!key) return std::unexpected(exit_code::cancelled);
    return std::move(*key);
  };
  q.finished = [&op] {
    debugLog("准备显示配置完成提示");
    op.ui.showInfo("配置完成", texts::finished, std::string("完成"), DialogIcon::information);
  };
  return q;
}

Questions decideUnattended(const Operations& op, const KeySettings& keys, const Unattended& run) {
  Questions q;
  // Nobody can correct a key later: a missing, malformed or refused one ends the run before the
  // app is stopped or a file is touched.
  q.keyFirst = true;
  q.anotherInstance = [] {};
  q.appRunning = [&op, run]() -> Ending {
    if (!op.isCodexRunning()) return std::nullopt;
    if (!run.closeApps) {
      debugLog("ChatGPT 正在运行，未指定 /closeapps，退出，未做任何更改");
      return exit_code::appInUse;
    }
    debugLog("ChatGPT 正在运行，按 /closeapps 关闭它");
    op.killCodex();
    if (!op.isCodexRunning()) return std::nullopt;
    debugLog("ChatGPT 未能关闭，退出");
    return exit_code::appInUse;
  };
  q.environmentWarning = [](const std::string& warning) -> Ending {
    debugLog("检测到不适合运行 MSIX 应用的环境，无人值守运行，记录后继续：" + warning);
    return std::nullopt;
  };
  q.welcome = []() -> Ending { return std::nullopt; };
  q.key = [&op, keys, run]() -> std::expected<std::string, int> {
    std::expected<std::string, int> key = unattendedKey(op, keys.prefix, run);
    if (!key) return key;
    return checkedOnline(op, *key, run);
  };
  q.finished = [] { debugLog("配置完成"); };
  return q;
}

Dialogs unattendedDialogs(const Dialogs& screen, Presence presence) {
  Dialogs d;
  d.askOkCancel = [](const std::string& title, const std::string&, const std::string&, const std::string&,
                     DialogIcon) {
    debugLog("无人值守运行，不显示对话框：" + title);
    return DialogResult::failed;
  };
  d.showInfo = [](const std::string& title, const std::string&, const std::optional<std::string>&, DialogIcon) {
    debugLog("无人值守运行，不显示对话框：" + title);
  };
  d.showError = [](const std::string& title, const std::string&, DialogIcon) {
    debugLog("无人值守运行，不显示对话框：" + title);
  };
  d.askText = [](const std::string& title, const std::string&) {
    debugLog("无人值守运行，不显示对话框：" + title);
    return TextAnswer{};
  };
  if (presence == Presence::passive) {
    d.openProgress = screen.openProgress;
  } else {
    d.openProgress = [](const std::string&, int) { return ProgressHandle{}; };
  }
  return d;
}

std::expected<std::string, int> unattendedKey(const Operations& op, const std::string& prefix, const Unattended& run) {
  std::string raw;
  if (run.keyFile) {
    debugLog("从文件读取 API Key：" + *run.keyFile);
    Result<std::string> text = op.readFile(*run.keyFile);
    if (!text) {
      debugLog("无法读取 Key 文件，退出：" + text.error().message);
      return std::unexpected(exit_code::badArguments);
    }
    raw = std::move(*text);
    if (raw.starts_with("\xEF\xBB\xBF")) raw.erase(0, 3);  // Notepad's UTF-8 saves one
  } else if (!run.environmentKey.empty()) {
    debugLog("从环境变量 TARNWELL_KEY 读取 API Key");
    raw = run.environmentKey;
  } else {
    debugLog("没有 API Key，退出：无人值守运行需要 /keyfile <路径> 或环境变量 TARNWELL_KEY");
    return std::unexpected(exit_code::badArguments);
  }

  const std::string key = cleanKey(raw, prefix);
  if (keyHasUnreadableCharacters(key) || !keyHasValidForm(key, prefix)) {
    // What was wrong, never what was there: a near-miss key is still someone's secret.
    debugLog("API Key 格式不正确，退出：应为一行以 " + prefix + " 开头、至少 10 个字符的密钥（" +
             std::to_string(key.size()) + " 字节）");
    return std::unexpected(exit_code::badArguments);
  }
  return key;
}

}  // namespace tw
