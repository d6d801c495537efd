// The tests' one JSON value, reader and writer: enough for the simulated tools' state and
// journal, the dialog robot's answers and what tests read back from them. Header-only, so the
// Windows programs under tests/support and the tests themselves share it without a library.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::testing {

struct Json {
  enum Type { Null, Bool, Number, String, Array, Object } type = Null;
  bool b = false;
  double n = 0;
  std::string s;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> fields;  // in the order read or set

  static Json str(std::string v) { Json j; j.type = String; j.s = std::move(v); return j; }
  static Json num(double v) { Json j; j.type = Number; j.n = v; return j; }
  static Json boolean(bool v) { Json j; j.type = Bool; j.b = v; return j; }
  static Json array() { Json j; j.type = Array; return j; }
  static Json object() { Json j; j.type = Object; return j; }

  const Json* find(std::string_view key) const {
    if (type != Object) return nullptr;
    for (const auto& [k, v] : fields)
      if (k == key) return &v;
    return nullptr;
  }
  Json& set(std::string_view key, Json v) {  // replaces or appends
    if (type != Object) *this = object();
    for (auto& [k, old] : fields)
      if (k == key) return old = std::move(v);
    fields.emplace_back(std::string(key), std::move(v));
    return fields.back().second;
  }
  // Lookups that read through missing keys and indexes as null, for chained reads in tests.
  const Json& operator[](std::string_view key) const {
    const Json* v = find(key);
    return v ? *v : none();
  }
  const Json& operator[](size_t i) const { return i < items.size() ? items[i] : none(); }
  bool isNull() const { return type == Null; }
  int asInt() const { return static_cast<int>(n); }

 private:
  static const Json& none() {
    static const Json nothing;
    return nothing;
  }
};

namespace json_detail {

struct Parser {
  std::string_view t;
  size_t i = 0;

  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("JSON: ") + what + " at byte " + std::to_string(i));
  }
  void ws() {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  }
  bool eat(char c) {
    ws();
    if (i < t.size() && t[i] == c) { ++i; return true; }
    return false;
  }
  static void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) out += char(cp);
    else if (cp < 0x800) { out += char(0xC0 | (cp >> 6)); out += char(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) { out += char(0xE0 | (cp >> 12)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F)); }
    else { out += char(0xF0 | (cp >> 18)); out += char(0x80 | ((cp >> 12) & 0x3F)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F)); }
  }
  unsigned hex4() {
    if (i + 4 > t.size()) fail("short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t[i++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else fail("bad \\u escape");
    }
    return v;
  }
  std::string string() {
    if (!eat('"')) fail("expected string");
    std::string out;
    while (true) {
      if (i >= t.size()) fail("unterminated string");
      const char c = t[i++];
      if (c == '"') return out;
      if (c != '\\') { out += c; continue; }
      if (i >= t.size()) fail("bad escape");
      const char e = t[i++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && i + 6 <= t.size() && t[i] == '\\' && t[i + 1] == 'u') {
            i += 2;
            const unsigned lo = hex4();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default: fail("bad escape");
      }
    }
  }
  Json value() {
    ws();
    if (i >= t.size()) fail("unexpected end");
    const char c = t[i];
    if (c == '{') {
      ++i;
      Json j = Json::object();
      if (eat('}')) return j;
      do {
        std::string k = string();
        if (!eat(':')) fail("expected ':'");
        j.fields.emplace_back(std::move(k), value());
      } while (eat(','));
      if (!eat('}')) fail("expected '}'");
      return j;
    }
    if (c == '[') {
      ++i;
      Json j = Json::array();
      if (eat(']')) return j;
      do j.items.push_back(value()); while (eat(','));
      if (!eat(']')) fail("expected ']'");
      return j;
    }
    if (c == '"') return Json::str(string());
    if (t.substr(i, 4) == "true") { i += 4; return Json::boolean(true); }
    if (t.substr(i, 5) == "false") { i += 5; return Json::boolean(false); }
    if (t.substr(i, 4) == "null") { i += 4; return Json(); }
    const std::string rest(t.substr(i, 64));
    char* end = nullptr;
    const double d = std::strtod(rest.c_str(), &end);
    if (end == rest.c_str()) fail("unexpected character");
    i += static_cast<size_t>(end - rest.c_str());
    return Json::num(d);
  }
};

}  // namespace json_detail

// One whole value (a leading UTF-8 byte order mark is skipped, since PowerShell writes one).
// Throws std::runtime_error naming the byte on malformed input or trailing data.
inline Json parseJson(std::string_view text) {
  json_detail::Parser p{text};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") p.i = 3;
  Json j = p.value();
  p.ws();
  if (p.i != text.size()) p.fail("trailing data");
  return j;
}

// False, leaving `out` untouched, where parseJson would throw.
inline bool tryParseJson(std::string_view text, Json& out) {
  try {
    out = parseJson(text);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

inline std::string quoteJson(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
  return out;
}

inline std::string dumpJson(const Json& j) {
  switch (j.type) {
    case Json::Null: return "null";
    case Json::Bool: return j.b ? "true" : "false";
    case Json::Number: {
      char buf[32];
      if (j.n == static_cast<double>(static_cast<long long>(j.n))) std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(j.n));
      else std::snprintf(buf, sizeof buf, "%.17g", j.n);
      return buf;
    }
    case Json::String: return quoteJson(j.s);
    case Json::Array: {
      std::string out = "[";
      for (size_t k = 0; k < j.items.size(); ++k) out += (k ? ", " : "") + dumpJson(j.items[k]);
      return out + "]";
    }
    case Json::Object: {
      std::string out = "{";
      for (size_t k = 0; k < j.fields.size(); ++k)
        out += (k ? ", " : "") + quoteJson(j.fields[k].first) + ": " + dumpJson(j.fields[k].second);
      return out + "}";
    }
  }
  return "null";
}

}  // namespace tw::testing
