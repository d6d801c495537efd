// The Codex app's config.toml: the text written when none can be read, and the line-based
// rewrite of an existing file so that it selects the relay. The rewrite works on lines, so that
// every byte of the user's own lines stays as it was; a TOML parser only checks the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw {

// An existing file that contains this text anywhere is left untouched.
inline constexpr std::string_view configMarker = "[model_providers.quillmarsh]";

std::string defaultConfigTOML(std::string_view relayApiBase);
std::string defaultConfigTOML();  // for the compiled-in relay

// Moves the top-level keys the wizard manages to the top, keeps every other line byte for byte
// and appends the provider table. Cannot fail.
std::string mergeConfigTOML(std::string_view current, std::string_view relayApiBase);
std::string mergeConfigTOML(std::string_view current);  // for the compiled-in relay

// Whether an existing file holds the marker (exact, case-sensitive search, comments included).
bool hasConfigMarker(std::string_view content);

// Whether an existing file already defines the relay's provider: the marker, or the table in
// another spelling TOML allows ("[ model_providers . quillmarsh ]", quoted parts, dotted keys
// "model_providers.quillmarsh.base_url = ...", "quillmarsh = { ... }" under [model_providers]).
// Read line by line, so it also works on a file that is not valid TOML.
bool definesRelayProvider(std::string_view content);

// What becomes of an existing file: nothing to write (nullopt) when it already defines the
// provider, else the merge. When the file is valid TOML and the merge would not be (an inline
// `model_providers = { ... }` cannot take another table), the error names the line and the reason
// and nothing may be written. A file that is not valid TOML is merged all the same: Codex
// refuses it already, and the merge adds only lines of its own.
Result<std::optional<std::string>> updateConfigTOML(std::string_view current, std::string_view relayApiBase);
Result<std::optional<std::string>> updateConfigTOML(std::string_view current);  // for the compiled-in relay

}  // namespace tw
