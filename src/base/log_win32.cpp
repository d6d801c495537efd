#include <windows.h>

#include "base/fixed_names.h"
#include "base/log.h"

namespace tw {

std::filesystem::path systemDebugLogPath() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return {};
  return std::filesystem::path(std::wstring(buf, n)) / debugLogFileName;
}

void debugLog(std::string_view message) {
  const std::filesystem::path& path = debugLogPath();
  if (path.empty()) return;
  // Shared for delete so that a second instance can remove the file while this one writes.
  HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  const std::string line = formatLogLine(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, message);
  DWORD written = 0;
  WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(f);
}

void deleteDebugLog() {
  if (!debugLogPath().empty()) DeleteFileW(debugLogPath().c_str());
}

}  // namespace tw
