// Environment variables, read as UTF-8 (the empty text when unset).
#pragma once

#include <string>

namespace tw {
std::string getEnv(const char* name);

#ifdef _WIN32
// The temporary folder, ending in a backslash: the first of TMP, TEMP and USERPROFILE that is an
// absolute path, at any length, else the Windows folder; empty when none is usable.
std::string temporaryFolder();
#endif
}  // namespace tw
