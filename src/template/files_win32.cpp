#include <windows.h>

#include <algorithm>
#include <string>

#include "base/text.h"
#include "template/files.h"

namespace tw {
namespace {

std::string systemText(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n ? std::wstring(buf, n) : L"";
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(code);
  return fromWide(text);
}

Error pathError(const char* op, const std::filesystem::path& path, DWORD code) {
  return makeError(std::string(op) + " " + pathToUtf8(path) + ": " + systemText(code));
}

// Deep profile paths can pass MAX_PATH; the \\?\ form lifts that limit for absolute paths.
std::wstring longForm(const std::filesystem::path& path) {
  const std::wstring& p = path.native();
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

bool isDirectory(const std::wstring& p) {
  const DWORD attrs = GetFileAttributesW(p.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

Status statPath(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(longForm(path).c_str(), GetFileExInfoStandard, &data))
    return pathError("stat", path, GetLastError());
  return ok;
}

bool pathExists(const std::filesystem::path& path) { return !statPath(path); }

Status makeDirectories(const std::filesystem::path& path) {
  const std::wstring p = longForm(path);
  if (isDirectory(p)) return ok;
  const auto parent = path.parent_path();
  if (!parent.empty() && parent != path && parent != path.root_path()) {
    if (auto err = makeDirectories(parent)) return err;
  }
  if (!CreateDirectoryW(p.c_str(), nullptr)) {
    const DWORD err = GetLastError();
    if (isDirectory(p)) return ok;
    return pathError("mkdir", path, err);
  }
  return ok;
}

Status writeFileOnce(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
  // OPEN_ALWAYS and truncation rather than CREATE_ALWAYS, which refuses hidden or system files.
  HANDLE f = CreateFileW(longForm(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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

Result<std::vector<std::optional<uint64_t>>> listEntrySizes(const std::filesystem::path& dir) {
  const std::wstring pattern = longForm(dir) + L"\\*";
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND && isDirectory(longForm(dir))) return std::vector<std::optional<uint64_t>>{};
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
