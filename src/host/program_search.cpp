#include "host/program_search.h"

#include <vector>

#include "base/path.h"
#include "base/text.h"

namespace tw {
namespace {

// The items of a ';'-separated list, each without surrounding quotes; empty items are dropped.
std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> out;
  for (std::string_view item : splitAt(list, ';')) {
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The extensions to try, lower case, in PATHEXT's order, without the batch files.
std::vector<std::string> programExtensions(std::string_view pathext) {
  std::vector<std::string> exts;
  for (const std::string& e : splitList(pathext)) {
    std::string lower = asciiLower(e);
    if (lower == ".bat" || lower == ".cmd") continue;
    exts.push_back(std::move(lower));
  }
  if (exts.empty()) exts = {".com", ".exe"};
  return exts;
}

}  // namespace

std::optional<std::string> findProgramOnPath(std::string_view program, const ProgramSearchInput& in) {
  if (program.empty()) return std::nullopt;
  const std::vector<std::string> exts = programExtensions(in.pathext);
  size_t sep = program.size();
  for (size_t i = 0; i < program.size(); ++i)
    if (isSeparator(program[i])) sep = i;
  const size_t dot = program.rfind('.');
  const bool hasExt = dot != std::string_view::npos && (sep == program.size() || dot > sep);

  // The name as given only when its own extension is one of those; then each extension added.
  std::vector<std::string> suffixes;
  if (hasExt) {
    const std::string ext = asciiLower(program.substr(dot));
    for (const std::string& e : exts)
      if (e == ext) {
        suffixes.emplace_back();
        break;
      }
  }
  suffixes.insert(suffixes.end(), exts.begin(), exts.end());

  auto tryBase = [&](const std::string& base) -> std::optional<std::string> {
    for (const std::string& s : suffixes)
      if (in.isFile(base + s)) return base + s;
    return std::nullopt;
  };
  if (sep != program.size()) {
    if (!isAbsoluteWindowsPath(program)) return std::nullopt;
    return tryBase(std::string(program));
  }
  for (const std::string& dir : splitList(in.path)) {
    if (!isAbsoluteWindowsPath(dir)) continue;
    std::string base = dir;
    if (!isSeparator(base.back())) base += '\\';
    base += program;
    if (auto found = tryBase(base)) return found;
  }
  return std::nullopt;
}

}  // namespace tw
