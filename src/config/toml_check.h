// A real TOML reading of config.toml, so that we never write a file Codex would refuse.
#pragma once

#include <string>
#include <string_view>

namespace tw {

struct tomlReading {
  bool Valid = false;
  int Line = 0, Column = 0;     // where the first fault lies (1-based), when not valid
  std::string Reason;           // the parser's own description of that fault
  bool DefinesRelayProvider = false;  // model_providers.quillmarsh exists, in whatever spelling
};

tomlReading readTOML(std::string_view text);

}  // namespace tw
