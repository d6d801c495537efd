#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "template/files.h"

namespace tw {
namespace {

Error pathError(const char* op, const std::string& path, int err) {
  return makeError(std::string(op) + " " + path + ": " + std::strerror(err));
}

}  // namespace

Status statPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return pathError("stat", path, errno);
  return ok;
}

Status writeFileOnce(const std::string& path, std::span<const unsigned char> bytes) {
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", path, errno);
  Status writeError;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      writeError = pathError("write", path, n < 0 ? errno : EIO);
      break;
    }
    done += static_cast<size_t>(n);
  }
  const int closed = ::close(fd);
  const int closeErrno = errno;
  if (writeError) return writeError;
  if (closed != 0) return pathError("close", path, closeErrno);
  return ok;
}

Result<std::vector<std::optional<uint64_t>>> listEntrySizes(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(pathError("open", dir, errno));
  std::vector<std::optional<uint64_t>> sizes;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      sizes.push_back(static_cast<uint64_t>(st.st_size));
    else
      sizes.push_back(std::nullopt);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return fail(pathError("readdir", dir, err));
  return sizes;
}

}  // namespace tw
