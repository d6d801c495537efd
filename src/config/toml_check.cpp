// The only file that includes toml++: it is large, and only its parser is needed.
#include "config/toml_check.h"

#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#define TOML_ENABLE_WINDOWS_COMPAT 0
#define TOML_FLOAT_CHARCONV 1
#include <toml++/toml.h>

#include <cstdio>

namespace tw {
namespace {

std::string text(const toml::date& d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

std::string text(const toml::time& t) {
  return std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second) + "." +
         std::to_string(t.nanosecond);
}

// One value as "type:value"; doubles with all their digits, so that a changed one never compares equal.
std::string valueText(const toml::node& node) {
  if (const auto* v = node.as_string()) return "string:" + v->get();
  if (const auto* v = node.as_integer()) return "integer:" + std::to_string(v->get());
  if (const auto* v = node.as_floating_point()) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v->get());
    return std::string("float:") + buf;
  }
  if (const auto* v = node.as_boolean()) return v->get() ? "boolean:true" : "boolean:false";
  if (const auto* v = node.as_date()) return "date:" + text(v->get());
  if (const auto* v = node.as_time()) return "time:" + text(v->get());
  if (const auto* v = node.as_date_time()) {
    const toml::date_time& d = v->get();
    return "datetime:" + text(d.date) + "T" + text(d.time) + (d.offset ? "+" + std::to_string(d.offset->minutes) : "");
  }
  return "unknown:";
}

void flattenNode(const toml::node& node, const std::string& path, std::map<std::string, std::string>& out) {
  if (const toml::table* t = node.as_table()) {
    if (t->empty()) out[path] = "table:";
    for (const auto& [key, child] : *t)
      flattenNode(child, path.empty() ? std::string(key.str()) : path + "." + std::string(key.str()), out);
    return;
  }
  if (const toml::array* a = node.as_array()) {
    if (a->empty()) out[path] = "array:";
    for (size_t i = 0; i < a->size(); ++i) flattenNode(*a->get(i), path + "[" + std::to_string(i) + "]", out);
    return;
  }
  out[path] = valueText(node);
}

}  // namespace

std::optional<std::map<std::string, std::string>> flattenToml(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return std::nullopt;
  std::map<std::string, std::string> out;
  flattenNode(parsed.table(), "", out);
  return out;
}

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
