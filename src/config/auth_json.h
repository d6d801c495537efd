// auth.json in the Codex home: the key the app (and the image skill) sends to the relay.
#pragma once

#include <string>
#include <string_view>

namespace tw {

struct AuthFile {
  std::string authMode;  // "auth_mode"
  std::string apiKey;    // "OPENAI_API_KEY"
};

// Two-space indented JSON object with LF line ends and no final line feed. "<", ">" and "&" are
// escaped so that the file reads the same to every JSON consumer; invalid UTF-8 becomes U+FFFD.
std::string serializeAuthFile(const AuthFile& auth);

// A JSON string literal (quotes included) with the escapes above.
std::string jsonQuote(std::string_view text);

}  // namespace tw
