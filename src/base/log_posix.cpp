/*
 * Does the log's file work through POSIX calls. The log itself is opened and closed for each line,
 * while the copy keeps one descriptor, which its handle closes when destroyed.
 */
#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/path.h"
#include "base/fixed_names.h"
#include "base/log.h"

namespace tw {

std::string systemDebugLogPath() {
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset.
  return joinPath(tmp && *tmp ? tmp : "/tmp", debugLogFileName);
}

std::string stampLogLine(std::string_view message) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  // Integer division cuts: 999999 microseconds give 999, so the field stays three digits wide.
  return formatLogLine(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 1000), message);
}

void appendLogLine(const std::string& path, const std::string& line) {
  // O_APPEND puts each write at the file's current end, even when another process has added lines
  // since the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void removeLogFile(const std::string& path) { ::unlink(path.c_str()); }

struct LogCopyFile {
  int fd = -1;
  ~LogCopyFile() {
    if (fd >= 0) ::close(fd);
  }
};

Result<LogCopyHandle> openLogCopyFile(const std::string& path) {
  // Owned before the open, so a failed open frees it; the destructor skips a negative descriptor.
  auto file = LogCopyHandle(new LogCopyFile, [](LogCopyFile* f) { delete f; });
  file->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file->fd < 0) return fail("open " + path + ": " + std::strerror(errno));
  return file;
}

void writeLogCopyFile(LogCopyFile& file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Any other error drops the rest of the batch; a short write goes on from `done`.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace tw
