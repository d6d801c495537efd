// Environment variables, read as UTF-8 (the empty text when unset).
#pragma once

#include <string>

namespace tw {
std::string getEnv(const char* name);
}
