#include "base/path.h"

namespace tw {

#ifdef _WIN32
const char pathSeparator = '\\';
static bool isSeparator(char c) { return c == '\\' || c == '/'; }
#else
const char pathSeparator = '/';
static bool isSeparator(char c) { return c == '/'; }
#endif

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !isSeparator(out.back())) out += pathSeparator;
  for (char c : name) out += c == '/' ? pathSeparator : c;
  return out;
}

std::string parentPath(std::string_view path) {
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  if (i == 0) return {};
  std::string_view parent = path.substr(0, i);
  // Keep the root's separator ("/", "C:\") but drop any other trailing one.
  while (parent.size() > 1 && isSeparator(parent.back()) && !(parent.size() == 3 && parent[1] == ':'))
    parent.remove_suffix(1);
  return std::string(parent);
}

bool isAbsoluteWindowsPath(std::string_view p) {
  const bool drive = p.size() >= 3 && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':' &&
                     (p[2] == '\\' || p[2] == '/');
  const bool unc = p.size() >= 3 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
  return drive || unc;
}

}  // namespace tw
