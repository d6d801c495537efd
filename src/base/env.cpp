#include "base/env.h"

#ifdef _WIN32
#include <windows.h>

#include "base/text.h"
#else
#include <cstdlib>
#endif

namespace tw {

#ifdef _WIN32
std::string getEnv(const char* name) {
  const std::wstring wname = toWide(name);
  DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wname.c_str(), value.data(), size);
  value.resize(size);
  return fromWide(value);
}
#else
std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
#endif

}  // namespace tw
