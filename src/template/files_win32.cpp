#include <windows.h>

#include <algorithm>
#include <string>

#include "base/file_io.h"
#include "template/files.h"

namespace tw {
namespace {

Error pathError(const char* op, const std::string& path, DWORD code) {
  return makeError(std::string(op) + " " + path + ": " + windowsErrorText(code));
}

bool isDirectory(const std::wstring& p) {
  const DWORD attrs = GetFileAttributesW(p.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

Status statPath(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(longPathForm(path).c_str(), GetFileExInfoStandard, &data))
    return pathError("stat", path, GetLastError());
  return ok;
}

Status writeFileOnce(const std::string& path, std::span<const unsigned char> bytes) {
  // OPEN_ALWAYS and truncation rather than CREATE_ALWAYS, which refuses hidden or system files.
  HANDLE f = CreateFileW(longPathForm(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return pathError("open", path, GetLastError());
  if (!SetEndOfFile(f)) {
    const DWORD err = GetLastError();
    CloseHandle(f);
    return pathError("open", path, err);
  }
  Status writeError;
  for (size_t done = 0; done < bytes.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(f, bytes.data() + done, chunk, &written, nullptr)) {
      writeError = pathError("write", path, GetLastError());
      break;
    }
    if (written == 0) {
      writeError = pathError("write", path, ERROR_WRITE_FAULT);
      break;
    }
    done += written;
  }
  const BOOL closed = CloseHandle(f);
  const DWORD closeErr = GetLastError();
  if (writeError) return writeError;
  if (!closed) return pathError("close", path, closeErr);
  return ok;
}

Result<std::vector<std::optional<uint64_t>>> listEntrySizes(const std::string& dir) {
  const std::wstring pattern = longPathForm(dir) + L"\\*";
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND && isDirectory(longPathForm(dir))) return std::vector<std::optional<uint64_t>>{};
    return fail(pathError("open", dir, err));
  }
  std::vector<std::optional<uint64_t>> sizes;
  do {
    const std::wstring_view name(fd.cFileName);
    if (name == L"." || name == L"..") continue;
    sizes.push_back((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
  } while (FindNextFileW(h, &fd));
  const DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return fail(pathError("readdir", dir, err));
  return sizes;
}

}  // namespace tw
