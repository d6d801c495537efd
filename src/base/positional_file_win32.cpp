#include <windows.h>
#include <winioctl.h>

#include "base/file_io.h"
#include "base/positional_file.h"
#include "base/unique_handle.h"

namespace tw {

namespace {

HANDLE asHandle(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.value()); }

// Other workers hold their own handles on the same file at the same time.
Result<FileHandle> openWith(const std::string& path, DWORD access, DWORD disposition) {
  const std::wstring wide = longPathForm(path);
  HANDLE h = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(osError("open", path, GetLastError()));
  return FileHandle{reinterpret_cast<intptr_t>(h), path};
}

}  // namespace

Result<FileHandle> createFileTruncated(const std::string& path) {
  return openWith(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
}

Result<FileHandle> openFileForWriting(const std::string& path) { return openWith(path, GENERIC_WRITE, OPEN_EXISTING); }

Status markSparse(const FileHandle& file) {
  FILE_SET_SPARSE_BUFFER sparse{TRUE};
  DWORD returned = 0;
  if (!DeviceIoControl(asHandle(file), FSCTL_SET_SPARSE, &sparse, sizeof sparse, nullptr, 0, &returned, nullptr))
    return osError("mark sparse", file.path(), GetLastError());
  return ok;
}

Status setFileLength(const FileHandle& file, int64_t length) {
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = length;
  if (!SetFileInformationByHandle(asHandle(file), FileEndOfFileInfo, &info, sizeof info))
    return osError("truncate", file.path(), GetLastError());
  return ok;
}

Result<int64_t> fileLength(const FileHandle& file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(asHandle(file), &size)) return fail(osError("size", file.path(), GetLastError()));
  return static_cast<int64_t>(size.QuadPart);
}

Status flushFile(const FileHandle& file) {
  if (!FlushFileBuffers(asHandle(file))) return osError("flush", file.path(), GetLastError());
  return ok;
}

Status writeFileAt(const FileHandle& file, int64_t offset, std::span<const char> data) {
  while (!data.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(asHandle(file), data.data(), chunk, &written, &at))
      return osError("write", file.path(), GetLastError());
    if (written == 0) return osError("write", file.path(), ERROR_WRITE_FAULT);
    data = data.subspan(written);
    offset += written;
  }
  return ok;
}

void FileHandle::closeValue() {
  // The portable value goes to the kernel handle's owner, which closes it on the spot.
  if (value_ != -1) Handle(reinterpret_cast<HANDLE>(value_)).reset();
  value_ = -1;
}

}  // namespace tw
