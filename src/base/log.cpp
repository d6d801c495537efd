#include "base/log.h"

#include <cstdio>

namespace tw {

std::string formatLogLine(int hour, int minute, int second, int millisecond, std::string_view message) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d.%03d] ", hour, minute, second, millisecond);
  std::string line(stamp);
  line.append(message);
  line += '\n';
  return line;
}

}  // namespace tw
