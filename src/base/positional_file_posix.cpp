#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_io.h"
#include "base/positional_file.h"

namespace tw {

namespace {

Result<FileHandle> openWith(const std::string& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return fail(osError("open", path, errno));
  return FileHandle{fd, path};
}

}  // namespace

Result<FileHandle> createFileTruncated(const std::string& path) { return openWith(path, O_RDWR | O_CREAT | O_TRUNC, 0666); }

Result<FileHandle> openFileForWriting(const std::string& path) { return openWith(path, O_WRONLY, 0644); }

Status markSparse(const FileHandle&) { return ok; }  // a file extended by ftruncate has holes already

Status setFileLength(const FileHandle& file, int64_t length) {
  if (::ftruncate(static_cast<int>(file.value()), length) != 0) return osError("truncate", file.path(), errno);
  return ok;
}

Result<int64_t> fileLength(const FileHandle& file) {
  struct stat info {};
  if (::fstat(static_cast<int>(file.value()), &info) != 0) return fail(osError("size", file.path(), errno));
  return static_cast<int64_t>(info.st_size);
}

Status flushFile(const FileHandle& file) {
  if (::fsync(static_cast<int>(file.value())) != 0) return osError("flush", file.path(), errno);
  return ok;
}

Status writeFileAt(const FileHandle& file, int64_t offset, std::span<const char> data) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(static_cast<int>(file.value()), data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", file.path(), errno);
    }
    data = data.subspan(static_cast<size_t>(n));
    offset += n;
  }
  return ok;
}

void FileHandle::closeValue() {
  if (value_ >= 0) ::close(static_cast<int>(value_));
  value_ = -1;
}

}  // namespace tw
