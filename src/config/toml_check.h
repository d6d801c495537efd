// A real TOML reading of config.toml, so that the wizard never writes a file Codex would refuse.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct [[nodiscard]] TomlReading {
  bool valid = false;
  int line = 0, column = 0;           // where the first fault lies (1-based), when not valid
  std::string reason;                 // the parser's own description of that fault
  bool definesRelayProvider = false;  // model_providers.quillmarsh exists, in whatever spelling
};

TomlReading readToml(std::string_view text);

// Every value of a valid document under its dotted path ("model", "model_providers.x.base_url",
// "list[0]"), written as its type and value ("string:gpt-5", "integer:3"), so that two texts can
// be compared for what Codex reads from them whatever their spelling; nullopt when not valid TOML.
[[nodiscard]] std::optional<std::map<std::string, std::string>> flattenToml(std::string_view text);

}  // namespace tw
