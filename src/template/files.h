// The file-system steps of the template injection and its check, reporting the platform's own
// error texts as "<operation> <path>: <text>".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tw {

// Paths are UTF-8 (see base/file_io.h, which also makes the folders).

// None when the file system can report on the path (any kind of entry).
Status statPath(const std::string& path);

// One attempt at writing a whole file: open (create or truncate, 0644), write, close. The close
// is made even when the write failed; the error is that of the first step that failed.
Status writeFileOnce(const std::string& path, std::span<const unsigned char> bytes);

// The direct entries of a directory with their sizes as the platform reports them; nullopt for
// an entry whose information cannot be read.
Result<std::vector<std::optional<uint64_t>>> listEntrySizes(const std::string& dir);

}  // namespace tw
