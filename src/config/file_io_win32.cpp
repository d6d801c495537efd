#include <windows.h>

#include <algorithm>

#include "base/text.h"
#include "config/file_io.h"

namespace tw {
namespace {

// The system's own text for a Win32 error, in the user's language, without the trailing line end.
std::string systemMessage(DWORD code) {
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

Error osError(const char* op, const std::string& path, DWORD code) {
  return makeError(std::string(op) + " " + path + ": " + systemMessage(code));
}

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(toWide(path).c_str()); }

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

Status writeWholeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  // OPEN_ALWAYS then truncation rather than CREATE_ALWAYS: CREATE_ALWAYS would replace the
  // attributes of an existing file (and refuses hidden ones).
  const DWORD newAttributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  Handle f{CreateFileW(toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, newAttributes,
                       nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return osError("open", path, GetLastError());
  if (!SetEndOfFile(f.h)) return osError("truncate", path, GetLastError());
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(f.h, bytes.data() + done, chunk, &n, nullptr)) return osError("write", path, GetLastError());
    done += n;
  }
  if (!CloseHandle(f.h)) {
    f.h = INVALID_HANDLE_VALUE;
    return osError("close", path, GetLastError());
  }
  f.h = INVALID_HANDLE_VALUE;
  return ok;
}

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
  if (!CreateDirectoryW(toWide(path).c_str(), nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS && isDirectory(path)) return ok;
    return osError("mkdir", path, err);
  }
  return ok;
}

}  // namespace tw
