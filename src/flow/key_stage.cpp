#include "flow/key_stage.h"

#include "base/log.h"
#include "base/text.h"

namespace tw {

std::string cleanKey(std::string_view raw, std::string_view prefix) {
  std::string key = trimSpace(foldPastedText(raw));
  if (prefix.empty()) return key;
  const std::string doubled = std::string(prefix) + std::string(prefix);
  while (startsWith(key, doubled)) key.erase(0, prefix.size());
  return key;
}

bool keyHasUnreadableCharacters(std::string_view key) {
  for (const char c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return true;
  }
  return false;
}

bool keyHasValidForm(std::string_view key, std::string_view prefix) {
  // No real key holds anything else, and the transport would refuse to send it anyway: better
  // the form error now than a "continue anyway" offer for a key that never reached the relay.
  return startsWith(key, prefix) && key.size() >= 10 && isHeaderValueText(key);
}

std::optional<std::string> runKeyStage(const Operations& op, const std::string& prefix,
                                       const std::string& dashboardUrl) {
  debugLog("进入获取 API Key 界面");
  const DialogResult offer =
      op.ui.askOkCancel("获取 API Key", texts::dashboardOffer, "打开个人主页", "已有密钥，直接输入", DialogIcon::information);
  if (offer == DialogResult::ok) {
    op.openBrowser(dashboardUrl);
  } else if (offer == DialogResult::failed) {
    return std::nullopt;
  }

  const std::string prompt =
      "请将 API Key 粘贴到下方：\n（以 " + prefix + " 开头，可在个人主页的「令牌」页面新建并复制）";
  for (;;) {
    const TextAnswer typed = op.ui.askText("输入 API Key", prompt);
    if (typed.result != DialogResult::ok) return std::nullopt;

    const std::string key = cleanKey(typed.text, prefix);
    if (keyHasUnreadableCharacters(key)) {
      op.ui.showError("输入错误", texts::keyUnreadableCharacters, DialogIcon::error);
      continue;
    }
    if (!keyHasValidForm(key, prefix)) {
      op.ui.showError("输入错误", "API Key 格式不正确。\n请输入以 " + prefix + " 开头的密钥。", DialogIcon::error);
      continue;
    }

    ProgressHandle checking = op.ui.openProgress("正在验证 API Key", 0);
    if (checking.opened) checking.setText("正在连接服务器验证密钥...");
    const KeyCheck check = op.validateApiKey(key);
    checking.close();

    if (check.error.ok()) return key;
    if (check.refused) {
      op.ui.showError("验证失败", texts::keyRefusedLead + check.error->message + texts::keyRefusedTail, DialogIcon::error);
      continue;
    }
    const DialogResult goOn =
        op.ui.askOkCancel("验证未完成", texts::keyCheckIncompleteLead + check.error->message + texts::keyCheckIncompleteTail,
                          "继续配置", "重新输入", DialogIcon::warning);
    if (goOn == DialogResult::ok) return key;
  }
}

}  // namespace tw
