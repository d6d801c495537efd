// The only file that includes toml++: it is large, and we need only its parser.
#include "config/toml_check.h"

#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#define TOML_ENABLE_WINDOWS_COMPAT 0
#include <toml++/toml.h>

namespace tw {

tomlReading readTOML(std::string_view text) {
  tomlReading r;
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    r.Line = static_cast<int>(e.source().begin.line);
    r.Column = static_cast<int>(e.source().begin.column);
    r.Reason = std::string(e.description());
    return r;
  }
  r.Valid = true;
  const toml::table& doc = parsed.table();
  if (const toml::table* providers = doc["model_providers"].as_table())
    r.DefinesRelayProvider = providers->contains("quillmarsh");
  return r;
}

}  // namespace tw
