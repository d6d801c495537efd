// The Codex app's config.toml: the text written when none can be read, and the line-based
// rewrite of an existing file so that it selects the relay. The file is never parsed as TOML.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// An existing file that contains this text anywhere is left untouched.
inline constexpr std::string_view configMarker = "[model_providers.quillmarsh]";

std::string defaultConfigTOML(std::string_view relayApiBase);
std::string defaultConfigTOML();  // for the compiled-in relay

// Moves the top-level keys the wizard manages to the top, keeps every other line byte for byte
// and appends the provider table. Cannot fail.
std::string mergeConfigTOML(std::string_view current, std::string_view relayApiBase);
std::string mergeConfigTOML(std::string_view current);  // for the compiled-in relay

// Whether an existing file already selects the relay (exact, case-sensitive search).
bool hasConfigMarker(std::string_view content);

}  // namespace tw
