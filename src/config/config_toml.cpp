#include "config/config_toml.h"

#include <vector>

#include "base/settings.h"
#include "base/text.h"

namespace tw {
namespace {

constexpr std::string_view headerLines =
    "model_provider = \"quillmarsh\"\n"
    "model = \"gpt-5.6-terra\"\n"
    "auth_credentials_store_mode = \"file\"\n";

constexpr std::string_view managedKeys[] = {"model_provider", "model", "auth_credentials_store_mode"};

constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";

// Everything of the provider table after its header line. Without requires_openai_auth = true
// current Codex releases send no Authorization header to a custom provider, so the relay would
// refuse every request although auth.json holds a good key.
std::string providerTableBody(std::string_view relayApiBase) {
  std::string s = "name = \"Custom\"\n";
  s += "base_url = \"";
  s += relayApiBase;
  s += "\"\n";
  s += "wire_api = \"responses\"\n";
  s += "requires_openai_auth = true\n";
  return s;
}

bool followsKey(std::string_view rest) {
  // A tab counts like a space: TOML allows it there, and missing it would leave the key twice.
  return !rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '=');
}

// Whether a line (already trimmed) assigns one of the managed top-level keys. Quoted spellings
// ("model" = ..., 'model' = ...) are the same key to TOML and count too.
bool setsManagedKey(std::string_view trimmed) {
  std::string_view name = trimmed;
  char quote = 0;
  if (!name.empty() && (name[0] == '"' || name[0] == '\'')) {
    quote = name[0];
    name.remove_prefix(1);
  }
  for (std::string_view key : managedKeys) {
    if (!startsWith(name, key)) continue;
    std::string_view rest = name.substr(key.size());
    if (quote) {
      if (rest.empty() || rest[0] != quote) continue;
      rest.remove_prefix(1);
    }
    if (followsKey(rest)) return true;
  }
  return false;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

std::string defaultConfigTOML(std::string_view relayApiBase) {
  std::string s(headerLines);
  s += '\n';
  s += configMarker;
  s += '\n';
  s += providerTableBody(relayApiBase);
  return s;
}

std::string defaultConfigTOML() { return defaultConfigTOML(relayApiBase); }

bool hasConfigMarker(std::string_view content) { return contains(content, configMarker); }

std::string mergeConfigTOML(std::string_view current, std::string_view relayApiBase) {
  // We write UTF-8 without a byte-order mark; kept, the mark would land after our header lines
  // in mid-file, where Codex refuses it as an invalid key.
  if (startsWith(current, utf8Bom)) current.remove_prefix(utf8Bom.size());

  const std::vector<std::string_view> lines = splitLines(current);
  size_t regionEnd = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (startsWith(trimSpace(lines[i]), "[")) {
      regionEnd = i;
      break;
    }
  }

  std::string out(headerLines);
  bool keptAny = false;
  for (size_t i = 0; i < regionEnd; ++i) {
    if (setsManagedKey(trimSpace(lines[i]))) continue;
    if (keptAny) out += '\n';
    out += lines[i];
    keptAny = true;
  }
  if (keptAny) out += '\n';

  std::string remainder;
  for (size_t i = regionEnd; i < lines.size(); ++i) {
    if (i > regionEnd) remainder += '\n';
    remainder += lines[i];
  }
  out += remainder;
  if (remainder.empty() || remainder.back() != '\n') out += '\n';

  out += '\n';
  out += configMarker;
  out += '\n';
  out += providerTableBody(relayApiBase);
  return out;
}

std::string mergeConfigTOML(std::string_view current) { return mergeConfigTOML(current, relayApiBase); }

}  // namespace tw
