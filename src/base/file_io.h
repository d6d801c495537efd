// The few file-system operations the program needs (the Codex home, the shortcut's icon, the
// downloaded package), on UTF-8 paths in the platform's form. Paths stay UTF-8 text everywhere
// and become UTF-16 only at the system call: no path ever passes through the ANSI code page.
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

// True when the file system can report on the path (any kind of entry).
bool pathExists(const std::string& path);

// Deletes a file (not a directory).
Status removeFile(const std::string& path);

// Creates the directory and its missing parents; an existing directory is fine.
Status createDirectories(const std::string& path);

#ifdef _WIN32
// "C:\..." (either slash) or a "\\server\..." path; a bare "\..." or "C:..." is not absolute.
bool isAbsoluteWindowsPath(std::string_view path);
// The path as the system should be given it: UTF-16, and beyond 240 characters in the "\\?\"
// form (made absolute, separators as backslashes), which a program without a long-path manifest
// needs to reach deep folders.
std::wstring longPathForm(const std::string& path);
// The system's own text for a Win32 error, in the user's language, without the trailing line end.
std::string windowsErrorText(unsigned long code);
#endif

}  // namespace tw
