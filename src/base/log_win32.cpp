#include <windows.h>

#include "base/env.h"
#include "base/path.h"
#include "base/fixed_names.h"
#include "base/log.h"

namespace tw {

// The same folder the download uses, so that a TMP beyond MAX_PATH still gets a log.
std::string systemDebugLogPath() {
  const std::string folder = temporaryFolder();
  return folder.empty() ? std::string() : joinPath(folder, debugLogFileName);
}

namespace {

std::string& copyPath() {
  static std::string path;
  return path;
}

void appendLine(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  // Shared for delete so that a second instance can remove the file while this one writes.
  HANDLE f = CreateFileW(longPathForm(path).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(f);
}

}  // namespace

void debugLog(std::string_view message) {
  if (debugLogPath().empty() && debugLogCopyPath().empty()) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  const std::string line = formatLogLine(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, message);
  appendLine(debugLogPath(), line);
  appendLine(debugLogCopyPath(), line);
}

void deleteDebugLog() {
  if (!debugLogPath().empty()) DeleteFileW(longPathForm(debugLogPath()).c_str());
}

const std::string& debugLogCopyPath() { return copyPath(); }

void setDebugLogCopyPath(const std::string& path) {
  copyPath() = path;
  if (!path.empty()) DeleteFileW(longPathForm(path).c_str());
}

}  // namespace tw
