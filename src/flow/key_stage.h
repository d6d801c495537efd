// Getting the user's relay key: the dashboard offer, the entry box, cleaning, the form check and
// the online check against the relay, with the refused and not-verified paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "flow/operations.h"
#include "relay/http.h"

namespace tw {

// Invisible format characters out and full-width forms to ASCII (what chat apps and a Chinese
// input method in full-width mode add), Unicode white space off both ends, then a prefix pasted
// twice or more reduced to one.
std::string cleanKey(std::string_view raw, std::string_view prefix);
// Holds something no key is made of and that the user cannot see is wrong on screen: a character
// outside ASCII (Chinese, U+FFFD for a broken byte) or a control character. Space and tab are left
// to the form check, which has always accepted them inside a key.
bool keyHasUnreadableCharacters(std::string_view key);
// Begins with the prefix (byte for byte), is at least 10 bytes of UTF-8, and holds only what a
// header value may carry (visible ASCII, space, tab).
bool keyHasValidForm(std::string_view key, std::string_view prefix);

// The accepted, cleaned key; none when the stage ended the run.
[[nodiscard]] std::optional<std::string> runKeyStage(const Operations& op, const std::string& prefix,
                                                     const std::string& dashboardUrl);

// The key stage's fixed texts, shared with the tests that check what the user sees.
namespace texts {
inline constexpr const char* dashboardOffer =
    "需要 API Key 才能继续。\n\n请点击「打开个人主页」，在「令牌」页面新建密钥，\n复制后回到此处继续输入。";
inline constexpr const char* keyUnreadableCharacters =
    "API Key 中含有无法识别的字符（如中文或特殊符号）。\n请回到个人主页重新复制密钥后粘贴。";
inline constexpr const char* keyRefusedLead = "API Key 无效：\n\n";
inline constexpr const char* keyRefusedTail = "\n\n请确认从个人主页复制的密钥完整正确，然后重新输入。";
inline constexpr const char* keyCheckIncompleteLead = "暂时无法连接服务器验证密钥（可能是网络波动）：\n\n";
inline constexpr const char* keyCheckIncompleteTail = "\n\n是否仍然使用该密钥继续配置？";
}  // namespace texts

}  // namespace tw
