#include "config/auth_json.h"

#include <cstdio>

#include "base/text.h"

namespace tw {

std::string jsonQuote(std::string_view text) {
  std::string out = "\"";
  for (char32_t cp : decodeUtf8(text)) {
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // Control characters must be escaped; < > & keep the text inert if it is ever embedded in
    // HTML; U+2028/U+2029 end lines in JavaScript.
    if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out += encodeUtf8(cp);
    }
  }
  out += '"';
  return out;
}

std::string serializeAuthFile(const AuthFile& auth) {
  return "{\n  \"auth_mode\": " + jsonQuote(auth.authMode) + ",\n  \"OPENAI_API_KEY\": " + jsonQuote(auth.apiKey) +
         "\n}";
}

}  // namespace tw
