// The few file-system operations the Codex home needs, on UTF-8 paths in the platform's form.
// Errors read "<operation> <path>: <the system's reason>", e.g.
// "open C:\Users\x\.codex\config.toml: Access is denied." (on Windows the reason is the
// system's own message for the Win32 error, in the user's language).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tw {

// '\\' on Windows, '/' elsewhere.
extern const char pathSeparator;

// `dir` and `name` joined with one separator; `name` may hold '/' separators, which are mapped.
std::string joinPath(std::string_view dir, std::string_view name);
// The path without its last component; empty when there is none.
std::string parentPath(std::string_view path);

Result<std::string> readWholeFile(const std::string& path);

// Replaces the file's content with `bytes` so that a reader (or a crash, a full disk) sees either
// the old file whole or the new one whole, never a cut one: the bytes go to a temporary file
// in the same folder, reach the disk, and are then swapped in. On failure the old file is
// untouched and the temporary file is gone. An existing file that this user may not write is
// refused, as it would be by an in-place write; otherwise it keeps its attributes and
// permissions (on Windows also its access-control list). `mode` applies to a new file: permission
// bits on POSIX; on Windows only the read-only attribute when it lacks owner write.
Status writeWholeFile(const std::string& path, std::string_view bytes, unsigned mode);

// Creates `path` with `bytes` and flushes it to disk, never replacing an existing file (that
// fails). A file left half-written by a failure is removed.
Status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode);

bool pathExists(const std::string& path);

// Deletes a file (not a directory).
Status removeFile(const std::string& path);

// Creates the directory and its missing parents; an existing directory is fine.
Status createDirectories(const std::string& path);

}  // namespace tw
