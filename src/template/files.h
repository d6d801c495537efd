// The file-system steps of the template injection and its check, reporting the platform's own
// error texts as "<operation> <path>: <text>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tw {

// Paths are UTF-8 (see base/file_io.h, which also makes the folders and writes the files).

// None when the file system can report on the path (any kind of entry).
Status statPath(const std::string& path);

// The direct entries of a directory with their sizes as the platform reports them; nullopt for
// an entry whose information cannot be read.
Result<std::vector<std::optional<uint64_t>>> listEntrySizes(const std::string& dir);

}  // namespace tw
