// The file-system steps of the template injection and its check, reporting the platform's own
// error texts as "<operation> <path>: <text>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace tw {

// None when the file system can report on the path (any kind of entry).
Status statPath(const std::filesystem::path& path);
bool pathExists(const std::filesystem::path& path);

// Creates the directory and any missing parents (0755); an existing directory is fine.
Status makeDirectories(const std::filesystem::path& path);

// One attempt at writing a whole file: open (create or truncate, 0644), write, close. The close
// is made even when the write failed; the error is that of the first step that failed.
Status writeFileOnce(const std::filesystem::path& path, std::span<const unsigned char> bytes);

// The direct entries of a directory with their sizes as the platform reports them; nullopt for
// an entry whose information cannot be read.
Result<std::vector<std::optional<uint64_t>>> listEntrySizes(const std::filesystem::path& dir);

}  // namespace tw
