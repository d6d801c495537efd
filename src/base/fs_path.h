// std::filesystem paths from and to UTF-8, for the tests and tools that work with
// std::filesystem. The program itself keeps paths as UTF-8 text (base/file_io.h): the C++
// library's file-system and stream code would weigh more than the rest of it together.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/text.h"

namespace tw {

// Never through the ANSI code page.
#ifdef _WIN32
inline std::filesystem::path pathFromUtf8(std::string_view s) { return std::filesystem::path(toWide(s)); }
inline std::string pathToUtf8(const std::filesystem::path& p) { return fromWide(p.native()); }
#else
inline std::filesystem::path pathFromUtf8(std::string_view s) { return std::filesystem::path(std::string(s)); }
inline std::string pathToUtf8(const std::filesystem::path& p) { return p.native(); }
#endif

}  // namespace tw
