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

// Opens for writing (creating when missing, truncating when present: an existing file keeps
// its attributes and permissions) and writes `bytes`. `mode` applies to a newly created file:
// permission bits on POSIX; on Windows only the read-only attribute when it lacks owner write.
Status writeWholeFile(const std::string& path, std::string_view bytes, unsigned mode);

// Creates the directory and its missing parents; an existing directory is fine.
Status createDirectories(const std::string& path);

}  // namespace tw
