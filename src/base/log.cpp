#include "base/log.h"

#include <cstdio>

namespace tw {
namespace {

std::string& logPath() {
  static std::string path = systemDebugLogPath();
  return path;
}
// Fixed during static initialisation, before main, and never again.
const bool logPathReady = (logPath(), true);

}  // namespace

const std::string& debugLogPath() { return logPath(); }
void setDebugLogPath(const std::string& path) { logPath() = path; }

std::string formatLogLine(int hour, int minute, int second, int millisecond, std::string_view message) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d.%03d] ", hour, minute, second, millisecond);
  std::string line(stamp);
  line.append(message);
  line += '\n';
  return line;
}

}  // namespace tw
