#include "flow/key_stage.h"

#include <array>
#include <chrono>

#include "base/log.h"
#include "base/text.h"
#include "flow/wizard.h"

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

KeyCheck validateAPIKey(const HttpTransport& http, const std::string& apiBase, const std::string& key) {
  HttpRequest request;
  request.method = "GET";
  request.url = apiBase + "/models";
  request.headers = {{"Authorization", "Bearer " + key}};
  request.timeLimit = std::chrono::seconds(10);

  Result<HttpResponse> answer = http(request);
  if (!answer) return {wrapError("网络请求失败：", answer.error()), false};
  HttpResponse& response = *answer;

  const int status = response.status;
  if (status == 401 || status == 403) {
    response.body.close();
    return {makeError("服务器返回状态码 " + std::to_string(status) + "，密钥无效或已失效"), true};
  }
  if (status == 200) {
    response.body.close();
    return {ok, false};
  }

  // Only the start of an error page is worth showing; a read error keeps what had arrived.
  constexpr size_t limit = 512;
  std::array<char, limit> buffer{};
  size_t have = 0;
  while (have < limit) {
    const BodyRead r = response.body.read(std::span<char>(buffer.data() + have, limit - have));
    have += r.count;
    if (r.end || r.error || r.count == 0) break;
  }
  response.body.close();
  const std::string excerpt = trimSpace(std::string_view(buffer.data(), have));
  return {makeError("服务器返回异常状态码 " + std::to_string(status) + "：" + excerpt), false};
}

std::optional<std::string> runKeyStage(const Operations& op, const std::string& prefix,
                                       const std::string& dashboardUrl) {
  debugLog("进入获取 API Key 界面");
  const DialogResult offer =
      op.ui.askOkCancel("获取 API Key", texts::k1Text, "打开个人主页", "已有密钥，直接输入", DialogIcon::information);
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
    const KeyCheck check = op.validateAPIKey(key);
    checking.close();

    if (!check.error) return key;
    if (check.refused) {
      op.ui.showError("验证失败", texts::k5Lead + check.error->message + texts::k5Tail, DialogIcon::error);
      continue;
    }
    const DialogResult goOn = op.ui.askOkCancel("验证未完成", texts::k6Lead + check.error->message + texts::k6Tail,
                                                "继续配置", "重新输入", DialogIcon::warning);
    if (goOn == DialogResult::ok) return key;
  }
}

}  // namespace tw
