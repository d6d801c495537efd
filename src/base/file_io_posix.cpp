#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_io.h"

namespace tw {
namespace {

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

Result<std::optional<std::string>> readFileIfPresent(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 ? S_ISDIR(st.st_mode) : errno == ENOENT) return std::nullopt;
  Result<std::string> bytes = readWholeFile(path);
  if (!bytes) {
    // Gone between the look and the read: still "no file".
    if (!pathExists(path)) return std::nullopt;
    return fail(bytes.error());
  }
  return std::optional<std::string>(std::move(*bytes));
}

namespace {

// Writes all of `bytes` to `fd` and flushes them to the disk; `path` names the file in errors.
Status writeAllAndSync(int fd, const std::string& path, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("write", path, errno);
    if (n == 0) return osError("write", path, EIO);  // no progress: give up rather than spin
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return osError("fsync", path, errno);
  return ok;
}

// A name beside `path` that no other run or program uses at the same time.
std::string temporaryNameFor(const std::string& path) {
  static unsigned counter = 0;
  return path + ".tw-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".tmp";
}

void syncDirectoryOf(const std::string& path) {
  const std::string dir = parentPath(path);
  const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the rename itself is what keeps the old file whole
  close(fd);
}

}  // namespace

Status writeWholeFile(const std::string& requested, std::string_view bytes, unsigned mode) {
  // A symbolic link (dotfile managers use them) stays a link: its target file is replaced.
  std::string path = requested;
  struct stat lst;
  if (lstat(requested.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* real = realpath(requested.c_str(), nullptr)) {
      path = real;
      free(real);
    }
  }

  struct stat old;
  const bool existed = stat(path.c_str(), &old) == 0;
  if (existed) {
    // The rename below needs only the folder's permission; a file this user may not write (or a
    // directory of that name) must still be refused as an in-place write would refuse it.
    const int probe = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (probe < 0) return osError("open", requested, errno);
    close(probe);
  }

  std::string temp;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = temporaryNameFor(path);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) return osError("open", temp, errno);
  }
  if (fd < 0) return osError("open", temp, EEXIST);

  Status s = writeAllAndSync(fd, requested, bytes);
  if (s.ok() && existed) {
    // Keep the old file's permissions and, where allowed, its owner.
    if (fchmod(fd, old.st_mode & 07777) != 0) s = osError("chmod", requested, errno);
    // Where it fails (another user's file) the new file stays this user's, readable as before.
    if (s.ok() && (old.st_uid != geteuid() || old.st_gid != getegid())) (void)!fchown(fd, old.st_uid, old.st_gid);
  }
  if (close(fd) != 0 && s.ok()) s = osError("close", requested, errno);
  if (s.ok() && rename(temp.c_str(), path.c_str()) != 0) s = osError("rename", requested, errno);
  if (s.failed()) {
    unlink(temp.c_str());
    return s;
  }
  syncDirectoryOf(path);
  return ok;
}

Status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return osError("open", path, errno);
  Status s = writeAllAndSync(fd, path, bytes);
  if (close(fd) != 0 && s.ok()) s = osError("close", path, errno);
  if (s.failed()) unlink(path.c_str());
  return s;
}

Status writeFileInPlace(const std::string& path, std::string_view bytes) {
  int fd;
  do fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return osError("open", path, errno);
  Status writeError;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      writeError = osError("write", path, n < 0 ? errno : EIO);
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Closed even after a failed write; the first failure is the one reported.
  const int closed = close(fd);
  const int closeErrno = errno;
  if (writeError.failed()) return writeError;
  if (closed != 0) return osError("close", path, closeErrno);
  return ok;
}

Status removeFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return osError("delete", path, errno);
  return ok;
}

Status removeEmptyDirectory(const std::string& path) {
  if (rmdir(path.c_str()) != 0) return osError("rmdir", path, errno);
  return ok;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

Status statPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return osError("stat", path, errno);
  return ok;
}

Result<std::vector<std::optional<uint64_t>>> listEntrySizes(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return fail(osError("open", dir, errno));
  std::vector<std::optional<uint64_t>> sizes;
  errno = 0;
  while (const dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      sizes.push_back(static_cast<uint64_t>(st.st_size));
    else
      sizes.push_back(std::nullopt);
    errno = 0;
  }
  const int err = errno;
  closedir(d);
  if (err != 0) return fail(osError("readdir", dir, err));
  return sizes;
}

Result<std::vector<std::string>> listFileNames(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return fail(osError("open", dir, errno));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = readdir(d)) {
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) names.emplace_back(e->d_name);
    errno = 0;
  }
  const int err = errno;
  closedir(d);
  if (err != 0) return fail(osError("readdir", dir, err));
  return names;
}

Status createDirectories(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok;
    return osError("mkdir", path, EEXIST);
  }
  const std::string parent = parentPath(path);
  if (!parent.empty() && parent != path) {
    if (Status s = createDirectories(parent); s.failed()) return s;
  }
  if (mkdir(path.c_str(), 0755) != 0) {
    const int err = errno;
    if (err == EEXIST && isDirectory(path)) return ok;
    return osError("mkdir", path, err);
  }
  return ok;
}

}  // namespace tw
