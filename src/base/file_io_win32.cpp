#include <windows.h>

#include <algorithm>

#include "base/text.h"
#include "base/file_io.h"

namespace tw {

std::string windowsErrorText(unsigned long code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = trimSpace(fromWide(std::wstring_view(buf, n)));
  if (buf) LocalFree(buf);
  if (text.empty()) text = "Win32 error " + std::to_string(code);
  return text;
}

namespace {

Error osError(const char* op, const std::string& path, DWORD code) {
  return makeError(std::string(op) + " " + path + ": " + windowsErrorText(code));
}

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(longPathForm(path).c_str()); }

bool isDirectory(const std::string& path) {
  const DWORD a = attributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

bool isAbsoluteWindowsPath(std::string_view p) {
  const bool drive = p.size() >= 3 && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':' &&
                     (p[2] == '\\' || p[2] == '/');
  const bool unc = p.size() >= 3 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
  return drive || unc;
}

std::wstring longPathForm(const std::string& path) {
  const std::wstring p = toWide(path);
  if (p.size() < 240 || p.starts_with(L"\\\\?\\")) return p;
  const DWORD need = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
  if (need == 0) return p;
  std::wstring full(need, L'\0');
  const DWORD got = GetFullPathNameW(p.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return p;
  full.resize(got);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

Result<std::string> readWholeFile(const std::string& path) {
  Handle f{CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return fail(osError("open", path, GetLastError()));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.h, buf, sizeof buf, &n, nullptr)) return fail(osError("read", path, GetLastError()));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

namespace {

// Writes all of `bytes` and flushes them to the disk; `path` names the file in errors.
Status writeAllAndFlush(HANDLE f, const std::string& path, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(f, bytes.data() + done, chunk, &n, nullptr)) return osError("write", path, GetLastError());
    // Success with nothing written (seen from filter drivers) would otherwise loop for ever.
    if (n == 0) return osError("write", path, ERROR_WRITE_FAULT);
    done += n;
  }
  if (!FlushFileBuffers(f)) return osError("flush", path, GetLastError());
  return ok;
}

std::wstring temporaryNameFor(const std::wstring& path) {
  static LONG counter = 0;
  return path + L".tw-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(InterlockedIncrement(&counter)) + L".tmp";
}

}  // namespace

Status writeWholeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::wstring wide = toWide(path);
  const DWORD oldAttributes = GetFileAttributesW(wide.c_str());
  const bool existed = oldAttributes != INVALID_FILE_ATTRIBUTES;
  if (existed) {
    // Swapping needs only the folder's permission; a file the user made read-only, one another
    // program holds open against writers, or a directory of that name must still be refused.
    Handle probe{CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (probe.h == INVALID_HANDLE_VALUE) return osError("open", path, GetLastError());
  }

  const DWORD newAttributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  std::wstring temp;
  Handle f{INVALID_HANDLE_VALUE};
  for (int attempt = 0; f.h == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    temp = temporaryNameFor(wide);
    f.h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      return osError("open", fromWide(temp), GetLastError());
  }
  if (f.h == INVALID_HANDLE_VALUE) return osError("open", fromWide(temp), ERROR_FILE_EXISTS);

  Status s = writeAllAndFlush(f.h, path, bytes);
  const BOOL closed = CloseHandle(f.h);
  f.h = INVALID_HANDLE_VALUE;
  if (!s && !closed) s = osError("close", path, GetLastError());
  if (!s && existed) {
    // ReplaceFileW keeps the old file's access-control list and creation time, and on Windows its
    // attributes too; Wine's does not carry attributes over, so they are put on the new file first.
    const DWORD keep = oldAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (keep) SetFileAttributesW(temp.c_str(), keep);
    if (!ReplaceFileW(wide.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
      s = osError("replace", path, GetLastError());
  } else if (!s) {
    if (!MoveFileExW(temp.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      s = osError("rename", path, GetLastError());
    else if (newAttributes != FILE_ATTRIBUTE_NORMAL)
      SetFileAttributesW(wide.c_str(), newAttributes);
  }
  if (s) DeleteFileW(temp.c_str());
  return s;
}

Status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::wstring wide = toWide(path);
  const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  Handle f{CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return osError("open", path, GetLastError());
  Status s = writeAllAndFlush(f.h, path, bytes);
  const BOOL closed = CloseHandle(f.h);
  f.h = INVALID_HANDLE_VALUE;
  if (!s && !closed) s = osError("close", path, GetLastError());
  if (s) {
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wide.c_str());
  }
  return s;
}

Status removeFile(const std::string& path) {
  if (!DeleteFileW(longPathForm(path).c_str())) return osError("delete", path, GetLastError());
  return ok;
}

bool pathExists(const std::string& path) { return attributesOf(path) != INVALID_FILE_ATTRIBUTES; }

Status createDirectories(const std::string& path) {
  const DWORD a = attributesOf(path);
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return ok;
    return osError("mkdir", path, ERROR_ALREADY_EXISTS);
  }
  const std::string parent = parentPath(path);
  if (!parent.empty() && parent != path) {
    if (Status s = createDirectories(parent)) return s;
  }
  if (!CreateDirectoryW(longPathForm(path).c_str(), nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS && isDirectory(path)) return ok;
    return osError("mkdir", path, err);
  }
  return ok;
}

}  // namespace tw
