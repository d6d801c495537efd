// A real TOML reading of config.toml, so that the wizard never writes a file Codex would refuse.
#pragma once

#include <string>
#include <string_view>

namespace tw {

struct TomlReading {
  bool valid = false;
  int line = 0, column = 0;           // where the first fault lies (1-based), when not valid
  std::string reason;                 // the parser's own description of that fault
  bool definesRelayProvider = false;  // model_providers.quillmarsh exists, in whatever spelling
};

TomlReading readToml(std::string_view text);

}  // namespace tw
