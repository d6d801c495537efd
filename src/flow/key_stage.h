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

// One GET on <apiBase>/models with the key as bearer token, 10 s overall.
KeyCheck validateAPIKey(const HttpTransport& http, const std::string& apiBase, const std::string& key);

// The accepted, cleaned key; none when the stage ended the run.
std::optional<std::string> runKeyStage(const Operations& op, const std::string& prefix,
                                       const std::string& dashboardUrl);

}  // namespace tw
