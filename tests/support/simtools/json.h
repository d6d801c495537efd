// A small JSON value for the simulated machine state and the journal: enough for flat
// objects of strings, numbers, booleans, null and arrays.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

struct Json {
  enum Type { Null, Bool, Number, String, Array, Object } type = Null;
  bool b = false;
  double n = 0;
  std::string s;
  std::vector<Json> a;
  std::vector<std::pair<std::string, Json>> o;

  static Json str(std::string v) { Json j; j.type = String; j.s = std::move(v); return j; }
  static Json num(double v) { Json j; j.type = Number; j.n = v; return j; }
  static Json boolean(bool v) { Json j; j.type = Bool; j.b = v; return j; }
  static Json array() { Json j; j.type = Array; return j; }
  static Json object() { Json j; j.type = Object; return j; }

  const Json* find(std::string_view key) const;
  Json& set(std::string_view key, Json v);  // replaces or appends
  bool isNull() const { return type == Null; }
};

// Throws std::runtime_error with a position on malformed input.
Json parseJson(std::string_view text);
std::string dumpJson(const Json& j);
std::string quoteJson(std::string_view s);

}  // namespace sim
