#include <windows.h>

#include <algorithm>

#include "base/env.h"
#include "base/path.h"
#include "base/fixed_names.h"
#include "base/log.h"
#include "base/unique_handle.h"

namespace tw {

// The same folder the download uses, so that a TMP beyond MAX_PATH still gets a log.
std::string systemDebugLogPath() {
  const std::string folder = temporaryFolder();
  return folder.empty() ? std::string() : joinPath(folder, debugLogFileName);
}

std::string stampLogLine(std::string_view message) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return formatLogLine(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, message);
}

void appendLogLine(const std::string& path, const std::string& line) {
  // Shared for delete so that a second instance can remove the file while this one writes.
  const Handle f(CreateFileW(longPathForm(path).c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return;
  DWORD written = 0;
  WriteFile(f.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void removeLogFile(const std::string& path) { DeleteFileW(longPathForm(path).c_str()); }

struct LogCopyFile {
  Handle file;
};

Result<LogCopyHandle> openLogCopyFile(const std::string& path) {
  // Readable by a management tool while the run goes on; written only through this handle.
  Handle file(CreateFileW(longPathForm(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    Error e = makeError("open " + path + ": " + windowsErrorText(code));
    e.code = code;
    return fail(std::move(e));
  }
  return LogCopyHandle(new LogCopyFile{std::move(file)}, [](LogCopyFile* f) { delete f; });
}

void writeLogCopyFile(LogCopyFile& file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(file.file.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) return;
    done += written;
  }
}

}  // namespace tw
