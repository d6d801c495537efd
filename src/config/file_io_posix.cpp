#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/file_io.h"

namespace tw {
namespace {

Error osError(const char* op, const std::string& path, int err) {
  return makeError(std::string(op) + " " + path + ": " + strerror(err));
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(osError("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return fail(osError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

Status writeWholeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return osError("open", path, errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return osError("write", path, err);
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) return osError("close", path, errno);
  return ok;
}

Status createDirectories(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok;
    return osError("mkdir", path, EEXIST);
  }
  const std::string parent = parentPath(path);
  if (!parent.empty() && parent != path) {
    if (Status s = createDirectories(parent)) return s;
  }
  if (mkdir(path.c_str(), 0755) != 0) {
    const int err = errno;
    if (err == EEXIST && isDirectory(path)) return ok;
    return osError("mkdir", path, err);
  }
  return ok;
}

}  // namespace tw
