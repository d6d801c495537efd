// The Codex app's config.toml: the text written when none can be read, and the line-based
// rewrite of an existing file so that it selects the relay. The rewrite works on lines, so that
// every byte of the user's own lines stays as it was; a TOML parser only checks the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/toml_check.h"

namespace tw {

// What the user is told when a merge is refused: the line and the parser's reason concern the
// merged text, which the user never sees, so they go to the diagnostic log only.
inline constexpr std::string_view mergeRefusedText =
    "现有的 config.toml 无法自动加入中转站设置，原文件未改动。请将该文件改名备份后重新运行本工具。";

// The log's account of a refused merge: "合并后的内容不是有效的 TOML（第 N 行第 M 列：<reason>）".
std::string describeMergeRefusal(const TomlReading& refusal);

// An existing file that contains this text anywhere is left untouched.
inline constexpr std::string_view configMarker = "[model_providers.quillmarsh]";

std::string defaultConfigToml(std::string_view relayApiBase);
std::string defaultConfigToml();  // for the compiled-in relay

// Moves the top-level keys the wizard manages to the top, keeps every other line byte for byte
// and appends the provider table. Cannot fail. The one exception to "byte for byte": a top-level
// setting that stops Codex from using the relay's key (a forced login other than "api", the
// `profile` selector Codex no longer loads) becomes a comment under a note that says why.
// The name earlier versions gave the store key (auth_credentials_store_mode) counts as managed.
std::string mergeConfigToml(std::string_view current, std::string_view relayApiBase);
std::string mergeConfigToml(std::string_view current);  // for the compiled-in relay

// Whether an existing file holds the marker (exact, case-sensitive search, comments included).
bool hasConfigMarker(std::string_view content);

// Whether an existing file already defines the relay's provider: the marker, or the table in
// another spelling TOML allows ("[ model_providers . quillmarsh ]", quoted parts, dotted keys
// "model_providers.quillmarsh.base_url = ...", "quillmarsh = { ... }" under [model_providers]).
// Read line by line, so it also works on a file that is not valid TOML.
bool definesRelayProvider(std::string_view content);

// What becomes of an existing file: nothing to write (nullopt) when it already defines the
// provider, else the merge. When the file is valid TOML and the merge would not be (an inline
// `model_providers = { ... }` cannot take another table), the error is mergeRefusedText, the
// parser's finding on the merged text is left in `refusal` for the diagnostic log, and nothing may
// be written. A file that is not valid TOML is merged all the same: Codex refuses it already, and
// the merge adds only lines of its own.
[[nodiscard]] Result<std::optional<std::string>> updateConfigToml(std::string_view current,
                                                                  std::string_view relayApiBase, TomlReading& refusal);
[[nodiscard]] Result<std::optional<std::string>> updateConfigToml(std::string_view current,
                                                                  std::string_view relayApiBase);
// For the compiled-in relay.
[[nodiscard]] Result<std::optional<std::string>> updateConfigToml(std::string_view current);

// For the log: each of the user's lines the merge of `current` takes out of effect, with why.
std::vector<std::string> describeDisabledLines(std::string_view current);

// What the undo of a run needs to know about config.toml as it was before the wizard first
// changed it.
struct ConfigBefore {
  bool existed = false;
  bool byteOrderMark = false;
  // Each managed key with the raw text of the line(s) that set it in the top-level region, CR
  // included; nullopt when the file did not set it. Then each setting the merge took out of
  // effect, with its lines.
  std::vector<std::pair<std::string, std::optional<std::string>>> keys;
};

// The account of a file about to be merged (nullopt: there was none).
ConfigBefore describeConfigBefore(const std::optional<std::string>& current);

// The file with the wizard's part taken out: the provider table goes, each managed key whose
// value is still the wizard's is put back to its earlier lines or removed, and a setting the
// merge turned into a comment is in effect again; a key the user has set
// to something else since stays, as does every other line. nullopt means the file should go (there
// was none before and nothing but blank lines is left). `keptKeys` names the managed keys left
// as the user set them. The result is checked with the TOML parser: when it would not be valid,
// the error says so and nothing may be written.
[[nodiscard]] Result<std::optional<std::string>> undoConfigToml(std::string_view current, const ConfigBefore& before,
                                                                std::vector<std::string>& keptKeys);

}  // namespace tw
