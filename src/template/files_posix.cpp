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
