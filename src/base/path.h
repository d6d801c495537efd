// Paths as the program holds them: UTF-8 text in the platform's form, joined and cut here, and
// turned into what the system should be given only at the call. The diagnostic log and the
// environment need these without the file operations, which log what they wait for.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// '\\' on Windows, '/' elsewhere.
extern const char pathSeparator;

// `dir` and `name` joined with one separator; `name` may hold '/' separators, which are mapped.
std::string joinPath(std::string_view dir, std::string_view name);
// The path without its last component; empty when there is none.
std::string parentPath(std::string_view path);

// "C:\..." (either slash) or a "\\server\..." path; a bare "\..." or "C:..." is not absolute.
// Plain text rules, so that what is decided from a Windows path can be tested on any host.
bool isAbsoluteWindowsPath(std::string_view path);

#ifdef _WIN32
// The path as the system should be given it: UTF-16, and beyond 240 characters in the "\\?\"
// form (made absolute, separators as backslashes), which a program without a long-path manifest
// needs to reach deep folders.
std::wstring longPathForm(const std::string& path);
#endif

}  // namespace tw
