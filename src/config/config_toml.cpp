#include "config/config_toml.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "config/toml_check.h"

namespace tw {
namespace {

// The credential store Codex reads: with "keyring" (or a later default other than the file) it
// looks for the key outside auth.json and sends the relay no Authorization header at all.
constexpr std::string_view storeKey = "cli_auth_credentials_store";
// Earlier versions wrote this name, which Codex never knew; it is the wizard's own line, so the
// merge takes it out and the undo puts back whatever the user had under it.
constexpr std::string_view retiredStoreKey = "auth_credentials_store_mode";

// The values the wizard gives the managed keys (and gave the retired one), as flattenToml writes them.
constexpr std::pair<std::string_view, std::string_view> managedValues[] = {
    {"model_provider", "string:quillmarsh"},
    {"model", "string:gpt-5.6-terra"},
    {storeKey, "string:file"},
    {retiredStoreKey, "string:file"}};

constexpr std::string_view headerLines =
    "model_provider = \"quillmarsh\"\n"
    "model = \"gpt-5.6-terra\"\n"
    "cli_auth_credentials_store = \"file\"\n";

// The keys whose top-level lines the merge takes out: the header's and the retired one.
constexpr std::string_view managedKeys[] = {"model_provider", "model", storeKey, retiredStoreKey};

// Top-level settings of the user's that stop Codex from using the relay's key, with the note the
// merge leaves above the line it turns into a comment. The undo finds the line by the note.
constexpr std::string_view disabledNoteLead = "# Tarnwell 停用了下面的设置：";
struct Disabling {
  std::string_view key;
  std::string_view keepValue;  // flattenToml's text of the one value Codex works with, or ""
  std::string_view why;
};
constexpr Disabling disablings[] = {
    {"forced_login_method", "string:api",
     "它要求用 ChatGPT 账号登录，Codex 会因此删除中转站的 API Key 并退出登录。卸载 Tarnwell 时恢复。"},
    {"profile", "",
     "当前的 Codex 不再支持顶层的 profile 设置，会拒绝读取整个文件。卸载 Tarnwell 时恢复。"},
};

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

std::string_view keyName(std::string_view key) { return key; }
std::string_view keyName(const Disabling& d) { return d.key; }

bool followsKey(std::string_view rest) {
  // A tab counts like a space: TOML allows it there, and missing it would leave the key twice.
  return !rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '=');
}

// Which of `keys` a line (already trimmed) assigns, or "" when none. Quoted spellings
// ("model" = ..., 'model' = ...) are the same key to TOML and count too.
template <typename Keys>
std::string_view keyOf(std::string_view trimmed, const Keys& keys) {
  std::string_view name = trimmed;
  char quote = 0;
  if (!name.empty() && (name[0] == '"' || name[0] == '\'')) {
    quote = name[0];
    name.remove_prefix(1);
  }
  for (const auto& entry : keys) {
    const std::string_view key = keyName(entry);
    if (!startsWith(name, key)) continue;
    std::string_view rest = name.substr(key.size());
    if (quote) {
      if (rest.empty() || rest[0] != quote) continue;
      rest.remove_prefix(1);
    }
    if (followsKey(rest)) return key;
  }
  return {};
}

std::string_view managedKeyOf(std::string_view trimmed) { return keyOf(trimmed, managedKeys); }

// Lines end at LF (a CR before it stays on its line). A file with no LF at all but with CRs uses
// lone CRs as line ends (old Mac editors); read at LF only it would be one line.
std::vector<std::string_view> splitLines(std::string_view text) {
  return splitAt(text, contains(text, "\n") || !contains(text, "\r") ? '\n' : '\r');
}

// How far a line-by-line reader is inside a value that spans lines: a multi-line string, or
// brackets/braces not yet closed (arrays may span lines).
struct valueState {
  enum { none, basicMultiLine, literalMultiLine } String = none;
  int Depth = 0;
  bool open() const { return String != none || Depth > 0; }
};

// Index just past a closing run of `q` (three or more; up to two quotes of the run belong to the
// string's content), or npos when the string does not close on this line.
size_t closeMultiLine(std::string_view line, size_t i, char q, bool escapes) {
  while (i < line.size()) {
    if (escapes && line[i] == '\\') {
      i += 2;
      continue;
    }
    if (line[i] == q && line.substr(i, 3) == std::string(3, q)) {
      size_t end = i;
      while (end < line.size() && line[end] == q && end - i < 5) ++end;
      return end;
    }
    ++i;
  }
  return std::string_view::npos;
}

// Index just past a one-line string opened at `i` (its quote), or the line's end.
size_t closeString(std::string_view line, size_t i) {
  const char q = line[i];
  for (size_t j = i + 1; j < line.size(); ++j) {
    if (q == '"' && line[j] == '\\') {
      ++j;
      continue;
    }
    if (line[j] == q) return j + 1;
  }
  return line.size();
}

// Carries `st` across one line of a key/value (or continuation) line.
void scanLine(std::string_view line, valueState& st) {
  size_t i = 0;
  while (i < line.size()) {
    if (st.String != valueState::none) {
      const bool basic = st.String == valueState::basicMultiLine;
      const size_t end = closeMultiLine(line, i, basic ? '"' : '\'', basic);
      if (end == std::string_view::npos) return;
      st.String = valueState::none;
      i = end;
      continue;
    }
    const char c = line[i];
    if (c == '#') return;
    if (c == '"' || c == '\'') {
      if (line.substr(i, 3) == std::string(3, c)) {
        st.String = c == '"' ? valueState::basicMultiLine : valueState::literalMultiLine;
        i += 3;
      } else {
        i = closeString(line, i);
      }
      continue;
    }
    if (c == '[' || c == '{') ++st.Depth;
    if ((c == ']' || c == '}') && st.Depth > 0) --st.Depth;
    ++i;
  }
}

// A dotted key as TOML reads it: bare parts, "basic" and 'literal' quoted parts, white space
// around the dots. Stops at the first character that cannot continue the key.
std::vector<std::string> parseKeyPath(std::string_view s, size_t& i) {
  std::vector<std::string> parts;
  auto skipBlank = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  for (;;) {
    skipBlank();
    if (i >= s.size()) break;
    if (s[i] == '"' || s[i] == '\'') {
      const size_t end = closeString(s, i);
      if (end > s.size() || s[end - 1] != s[i] || end == i + 1) break;
      // Escapes in a quoted key are rare enough to be compared as written.
      parts.emplace_back(s.substr(i + 1, end - i - 2));
      i = end;
    } else {
      const size_t begin = i;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '-')) ++i;
      if (i == begin) break;
      parts.emplace_back(s.substr(begin, i - begin));
    }
    skipBlank();
    if (i >= s.size() || s[i] != '.') break;
    ++i;
  }
  return parts;
}

bool isRelayProviderPath(const std::vector<std::string>& path) {
  return path.size() >= 2 && path[0] == "model_providers" && path[1] == "quillmarsh";
}

// A key or table line with the continuation lines of a value that spans lines.
struct Statement {
  std::vector<std::string_view> lines;
  std::string_view key;   // the managed key it sets in the top-level region, or ""
  std::string_view otherKey;  // else the setting of `disablings` it assigns there, or ""
  bool header = false;    // a [table] or [[array of tables]] line
  bool relayTable = false;  // the header of [model_providers.quillmarsh]
};

std::vector<Statement> splitStatements(std::string_view text) {
  std::vector<Statement> out;
  valueState value;
  bool topLevel = true;
  for (std::string_view line : splitLines(text)) {
    if (value.open() && !out.empty()) {
      out.back().lines.push_back(line);
      scanLine(line, value);
      continue;
    }
    Statement st;
    st.lines.push_back(line);
    const std::string trimmed = trimSpace(line);
    if (startsWith(trimmed, "[")) {
      topLevel = false;
      st.header = true;
      size_t i = startsWith(trimmed, "[[") ? 2 : 1;
      const std::vector<std::string> path = parseKeyPath(trimmed, i);
      st.relayTable = path.size() == 2 && isRelayProviderPath(path) && trimmed[1] != '[';
    } else {
      if (topLevel) {
        st.key = managedKeyOf(trimmed);
        if (st.key.empty()) st.otherKey = keyOf(trimmed, disablings);
      }
      scanLine(line, value);
    }
    out.push_back(std::move(st));
  }
  return out;
}

std::string joinStatement(const Statement& st) {
  std::string text;
  for (size_t i = 0; i < st.lines.size(); ++i) {
    if (i) text += '\n';
    text += st.lines[i];
  }
  return text;
}

bool isBlank(std::string_view line) { return trimSpace(line).empty(); }

// The value a statement gives its key, read on its own so that a file broken elsewhere still
// tells it; "" when it cannot be read.
std::string valueOf(const Statement& st, std::string_view key) {
  const auto values = flattenToml(trimSpace(joinStatement(st)));
  if (!values) return {};
  const auto found = values->find(std::string(key));
  return found == values->end() ? std::string() : found->second;
}

// The rule that takes a top-level statement out of effect, or nullptr when Codex works with it.
const Disabling* disablingOf(const Statement& st) {
  if (st.otherKey.empty()) return nullptr;
  for (const Disabling& d : disablings)
    if (d.key == st.otherKey && (d.keepValue.empty() || valueOf(st, d.key) != d.keepValue)) return &d;
  return nullptr;
}

// The statements of the top-level region, and where the rest begins.
size_t topLevelEnd(const std::vector<Statement>& statements) {
  size_t i = 0;
  while (i < statements.size() && !statements[i].header) ++i;
  return i;
}

}  // namespace

ConfigBefore describeConfigBefore(const std::optional<std::string>& current) {
  ConfigBefore before;
  before.existed = current.has_value();
  std::string_view text = current ? std::string_view(*current) : std::string_view();
  before.byteOrderMark = startsWith(text, utf8Bom);
  if (before.byteOrderMark) text.remove_prefix(utf8Bom.size());
  for (std::string_view key : managedKeys) before.keys.emplace_back(std::string(key), std::nullopt);
  auto add = [&](std::string_view name, const Statement& st) {
    for (auto& [key, lines] : before.keys)
      if (key == name) {
        lines = lines ? *lines + "\n" + joinStatement(st) : joinStatement(st);
        return;
      }
    before.keys.emplace_back(std::string(name), joinStatement(st));
  };
  for (const Statement& st : splitStatements(text)) {
    if (!st.key.empty()) add(st.key, st);
    if (const Disabling* d = disablingOf(st)) add(d->key, st);
  }
  return before;
}

std::vector<std::string> describeDisabledLines(std::string_view current) {
  if (startsWith(current, utf8Bom)) current.remove_prefix(utf8Bom.size());
  std::vector<std::string> out;
  for (const Statement& st : splitStatements(current)) {
    if (const Disabling* d = disablingOf(st))
      out.push_back("已停用 " + trimSpace(joinStatement(st)) + "：" + std::string(d->why));
    else if (st.key == retiredStoreKey)
      out.push_back("已去掉早期版本写入的 " + trimSpace(joinStatement(st)) + "（Codex 不认识此项），卸载时恢复");
  }
  return out;
}

Result<std::optional<std::string>> undoConfigToml(std::string_view current, const ConfigBefore& before,
                                                  std::vector<std::string>& keptKeys) {
  if (startsWith(current, utf8Bom)) current.remove_prefix(utf8Bom.size());
  const std::vector<Statement> statements = splitStatements(current);
  bool setsRetiredKey = false;
  for (const Statement& st : statements) setsRetiredKey = setsRetiredKey || st.key == retiredStoreKey;
  auto beforeLines = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [key, lines] : before.keys)
      if (key == name) return lines;
    return std::nullopt;
  };

  std::vector<std::string> out;
  bool inRelayTable = false;
  const size_t regionEnd = topLevelEnd(statements);
  for (size_t n = 0; n < statements.size(); ++n) {
    const Statement& st = statements[n];
    if (st.header) inRelayTable = st.relayTable;
    if (inRelayTable) {
      // The merge put one empty line before the table; it goes with it.
      if (st.header && !out.empty() && isBlank(out.back())) out.pop_back();
      continue;
    }
    if (n < regionEnd && startsWith(trimSpace(st.lines[0]), disabledNoteLead)) {
      // The note goes; the setting under it comes back as the user wrote it, line by line while
      // its value spans lines.
      valueState value;
      bool first = true;
      while (n + 1 < regionEnd && (first || value.open())) {
        const std::string_view next = statements[n + 1].lines[0];
        if (!startsWith(next, "# ")) break;
        out.emplace_back(next.substr(2));
        scanLine(next.substr(2), value);
        first = false;
        ++n;
      }
      continue;
    }
    if (!st.key.empty()) {
      const auto wizards = std::find_if(std::begin(managedValues), std::end(managedValues), [&](const auto& kv) {
        return kv.first == st.key && valueOf(st, st.key) == kv.second;
      });
      if (wizards != std::end(managedValues)) {
        if (const auto lines = beforeLines(st.key)) out.emplace_back(*lines);
        // The file the merge read may have set the name earlier versions wrote; its line comes back
        // where the wizard's own store line stood.
        if (st.key == storeKey && !setsRetiredKey)
          if (const auto lines = beforeLines(retiredStoreKey)) out.emplace_back(*lines);
        continue;
      }
      keptKeys.emplace_back(st.key);
    }
    for (std::string_view line : st.lines) out.emplace_back(line);
  }
  // The merge put a line end and blank lines before the table: the text keeps one line end.
  while (!out.empty() && isBlank(out.back())) out.pop_back();
  if (!out.empty()) out.emplace_back();

  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) text += '\n';
    text += out[i];
  }
  bool blank = true;
  for (const std::string& line : out) blank = blank && isBlank(line);
  if (blank && !before.existed) return std::optional<std::string>();
  if (before.byteOrderMark) text.insert(0, utf8Bom);
  const TomlReading reading = readToml(text);
  if (!reading.valid)
    return fail("去掉中转站设置后 config.toml 不是有效的 TOML（第 " + std::to_string(reading.line) + " 行第 " +
                std::to_string(reading.column) + " 列：" + reading.reason + "）");
  return std::optional<std::string>(std::move(text));
}

std::string defaultConfigToml(std::string_view relayApiBase) {
  std::string s(headerLines);
  s += '\n';
  s += configMarker;
  s += '\n';
  s += providerTableBody(relayApiBase);
  return s;
}

std::string defaultConfigToml() { return defaultConfigToml(relayApiBase); }

bool hasConfigMarker(std::string_view content) { return contains(content, configMarker); }

std::string mergeConfigToml(std::string_view current, std::string_view relayApiBase) {
  // The file is written as UTF-8 without a byte-order mark; kept, the mark would land after the header lines
  // in mid-file, where Codex refuses it as an invalid key.
  if (startsWith(current, utf8Bom)) current.remove_prefix(utf8Bom.size());

  const std::vector<Statement> statements = splitStatements(current);
  const size_t regionEnd = topLevelEnd(statements);
  std::string out(headerLines);
  bool keptAny = false;
  auto keep = [&](std::string_view a, std::string_view b = {}) {
    if (keptAny) out += '\n';
    out += a;
    out += b;
    keptAny = true;
  };
  for (size_t n = 0; n < regionEnd; ++n) {
    const Statement& st = statements[n];
    if (!st.key.empty()) continue;
    if (const Disabling* d = disablingOf(st)) {
      // The smallest change that lets Codex use the key: the line stays, as a comment, with why.
      keep(disabledNoteLead, d->why);
      for (std::string_view line : st.lines) keep("# ", line);
      continue;
    }
    for (std::string_view line : st.lines) keep(line);
  }
  if (keptAny) out += '\n';

  std::string remainder;
  bool firstLine = true;
  for (size_t n = regionEnd; n < statements.size(); ++n)
    for (std::string_view line : statements[n].lines) {
      if (!firstLine) remainder += '\n';
      remainder += line;
      firstLine = false;
    }
  out += remainder;
  if (remainder.empty() || remainder.back() != '\n') out += '\n';

  out += '\n';
  out += configMarker;
  out += '\n';
  out += providerTableBody(relayApiBase);
  return out;
}

std::string mergeConfigToml(std::string_view current) { return mergeConfigToml(current, relayApiBase); }

bool definesRelayProvider(std::string_view content) {
  if (hasConfigMarker(content)) return true;
  if (startsWith(content, utf8Bom)) content.remove_prefix(utf8Bom.size());
  std::vector<std::string> table;  // the path of the current [table] or [[array of tables]]
  valueState value;
  for (std::string_view line : splitLines(content)) {
    const bool continuation = value.open();
    scanLine(line, value);
    if (continuation) continue;
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] == '[') {
      i += line.substr(i, 2) == "[[" ? 2 : 1;
      table = parseKeyPath(line, i);
      value = {};  // a header's brackets open no value
      if (isRelayProviderPath(table)) return true;
      continue;
    }
    std::vector<std::string> key = table;
    for (std::string& part : parseKeyPath(line, i)) key.push_back(std::move(part));
    if (key.size() > table.size() && isRelayProviderPath(key)) return true;
  }
  return false;
}

Result<std::optional<std::string>> updateConfigToml(std::string_view current, std::string_view relayApiBase,
                                                     TomlReading& refusal) {
  if (definesRelayProvider(current)) return std::nullopt;
  const TomlReading before = readToml(current);
  if (before.valid && before.definesRelayProvider) return std::nullopt;
  std::string merged = mergeConfigToml(current, relayApiBase);
  if (before.valid) {
    refusal = readToml(merged);
    if (!refusal.valid) return fail(std::string(mergeRefusedText));
  }
  return std::optional<std::string>(std::move(merged));
}

Result<std::optional<std::string>> updateConfigToml(std::string_view current, std::string_view relayApiBase) {
  TomlReading refusal;
  return updateConfigToml(current, relayApiBase, refusal);
}

std::string describeMergeRefusal(const TomlReading& refusal) {
  return "合并后的内容不是有效的 TOML（第 " + std::to_string(refusal.line) + " 行第 " + std::to_string(refusal.column) +
         " 列：" + refusal.reason + "）";
}

Result<std::optional<std::string>> updateConfigToml(std::string_view current) {
  return updateConfigToml(current, relayApiBase);
}

}  // namespace tw
