// The only file that includes toml++: it is large, and only its parser is needed.
#include "config/toml_check.h"

#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#define TOML_ENABLE_WINDOWS_COMPAT 0
#define TOML_FLOAT_CHARCONV 1
#include <toml++/toml.h>

namespace tw {

TomlReading readToml(std::string_view text) {
  TomlReading r;
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    r.line = static_cast<int>(e.source().begin.line);
    r.column = static_cast<int>(e.source().begin.column);
    r.reason = std::string(e.description());
    // A refused table header is reported where the parser stands after it, at the start of the
    // next line; the user should be sent to the header itself.
    if (r.column == 1 && r.line > 1 && r.reason.find("table header") != std::string::npos) {
      size_t end = 0;  // just past the LF that ends line r.line - 1
      for (int line = 1; line < r.line && end != std::string_view::npos; ++line) {
        end = text.find('\n', end);
        if (end != std::string_view::npos) ++end;
      }
      if (end != std::string_view::npos) {
        const size_t start = end >= 2 ? text.rfind('\n', end - 2) : std::string_view::npos;
        const std::string_view previous = text.substr(start == std::string_view::npos ? 0 : start + 1);
        if (previous.find_first_not_of(" \t") != std::string_view::npos &&
            previous[previous.find_first_not_of(" \t")] == '[') {
          --r.line;
          r.column = static_cast<int>(previous.find_first_not_of(" \t")) + 1;
        }
      }
    }
    return r;
  }
  r.valid = true;
  const toml::table& doc = parsed.table();
  if (const toml::table* providers = doc["model_providers"].as_table())
    r.definesRelayProvider = providers->contains("quillmarsh");
  return r;
}

}  // namespace tw
