// The image-generation skill carried inside the program and copied into the Codex home.
#pragma once

#include <span>
#include <string_view>

namespace tw {

struct SkillFileEntry {
  std::string_view path;  // slash-separated, relative to the Codex home
  bool isDirectory;
  std::span<const unsigned char> (*bytes)();  // null for a directory
};

// The tree in its visiting order: depth first from "skills", each directory before its entries,
// the entries of a directory in ascending byte order of their names.
std::span<const SkillFileEntry> skillFiles();

}  // namespace tw
