#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "base/fixed_names.h"
#include "base/log.h"

namespace tw {
namespace {

std::filesystem::path& logPath() {
  static std::filesystem::path path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / debugLogFileName;
  }();
  return path;
}

}  // namespace

const std::filesystem::path& debugLogPath() { return logPath(); }
void setDebugLogPath(const std::filesystem::path& path) { logPath() = path; }

void debugLog(std::string_view message) {
  const std::filesystem::path& path = logPath();
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  const std::string line =
      formatLogLine(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000), message);
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void deleteDebugLog() {
  if (!logPath().empty()) ::unlink(logPath().c_str());
}

}  // namespace tw
