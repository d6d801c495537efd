#include <windows.h>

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
