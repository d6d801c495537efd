// The image-generation skill carried inside the program and copied into the Codex home.
#pragma once

#include <span>
#include <string_view>

namespace tw {

struct skillFileEntry {
  std::string_view Path;  // slash-separated, relative to the Codex home
  bool IsDirectory;
  std::span<const unsigned char> (*Bytes)();  // null for a directory
};

// The tree in its visiting order: depth first from "skills", each directory before its entries,
// the entries of a directory in ascending byte order of their names.
std::span<const skillFileEntry> skillFiles();

}  // namespace tw
