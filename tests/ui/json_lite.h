// Just enough JSON to read the robot's answers in tests.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tw::testing {

struct Json {
  enum class Type { null, boolean, number, string, array, object } type = Type::null;
  bool b = false;
  double n = 0;
  std::string s;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  const Json& operator[](const std::string& k) const {
    static const Json none;
    auto it = fields.find(k);
    return it == fields.end() ? none : it->second;
  }
  const Json& operator[](size_t i) const {
    static const Json none;
    return i < items.size() ? items[i] : none;
  }
  bool isNull() const { return type == Type::null; }
  int asInt() const { return static_cast<int>(n); }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : t_(text) {}
  // False on malformed input.
  bool read(Json& out) {
    ok_ = true;
    out = value();
    space();
    return ok_ && p_ == t_.size();
  }

 private:
  const std::string& t_;
  size_t p_ = 0;
  bool ok_ = true;

  void space() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\n' || t_[p_] == '\r' || t_[p_] == '\t')) ++p_;
  }
  bool take(char c) {
    space();
    if (p_ < t_.size() && t_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool word(const char* w) {
    const std::string s(w);
    if (t_.compare(p_, s.size(), s) == 0) {
      p_ += s.size();
      return true;
    }
    return false;
  }
  static void utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  std::string str() {
    std::string out;
    if (!take('"')) {
      ok_ = false;
      return out;
    }
    while (p_ < t_.size() && t_[p_] != '"') {
      char c = t_[p_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ >= t_.size()) break;
      c = t_[p_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          utf8(out, static_cast<unsigned>(std::strtoul(t_.substr(p_, 4).c_str(), nullptr, 16)));
          p_ += 4;
          break;
        default: out += c;
      }
    }
    if (!take('"')) ok_ = false;
    return out;
  }
  Json value() {
    Json j;
    space();
    if (p_ >= t_.size()) {
      ok_ = false;
      return j;
    }
    const char c = t_[p_];
    if (c == '{') {
      ++p_;
      j.type = Json::Type::object;
      if (take('}')) return j;
      do {
        std::string k = str();
        if (!take(':')) ok_ = false;
        j.fields[k] = value();
      } while (ok_ && take(','));
      if (!take('}')) ok_ = false;
    } else if (c == '[') {
      ++p_;
      j.type = Json::Type::array;
      if (take(']')) return j;
      do j.items.push_back(value());
      while (ok_ && take(','));
      if (!take(']')) ok_ = false;
    } else if (c == '"') {
      j.type = Json::Type::string;
      j.s = str();
    } else if (word("true")) {
      j.type = Json::Type::boolean;
      j.b = true;
    } else if (word("false")) {
      j.type = Json::Type::boolean;
    } else if (word("null")) {
    } else {
      char* end = nullptr;
      j.n = std::strtod(t_.c_str() + p_, &end);
      if (end == t_.c_str() + p_) ok_ = false;
      p_ = static_cast<size_t>(end - t_.c_str());
      j.type = Json::Type::number;
    }
    return j;
  }
};

}  // namespace tw::testing
