#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace tw {
namespace {

std::string& logPath() {
  static std::string path = systemDebugLogPath();
  return path;
}

std::string& copyPath() {
  static std::string path;
  return path;
}
// Fixed during static initialisation, before main, and never again.
const bool logPathReady = (logPath(), true);

}  // namespace

const std::string& debugLogPath() { return logPath(); }
void setDebugLogPath(const std::string& path) { logPath() = path; }

const std::string& debugLogCopyPath() { return copyPath(); }

void setDebugLogCopyPath(const std::string& path) {
  copyPath() = path;
  if (!path.empty()) removeLogFile(path);
}

void deleteDebugLog() {
  if (!debugLogPath().empty()) removeLogFile(debugLogPath());
}

namespace {
// Under Wine, threads appending at once, each through a handle of its own, now and then write
// over each other's line (a few of 2,000 lines lost). Within the process, one line at a time.
std::mutex writing;
std::vector<std::string> heldNotes;  // guarded by `writing`

void append(std::string_view message) {
  const std::string line = stampLogLine(message);
  if (!debugLogPath().empty()) appendLogLine(debugLogPath(), line);
  if (!debugLogCopyPath().empty()) appendLogLine(debugLogCopyPath(), line);
}
}  // namespace

void debugLog(std::string_view message) {
  if (debugLogPath().empty() && debugLogCopyPath().empty()) return;
  std::lock_guard lock(writing);
  append(message);
  for (const std::string& note : heldNotes) append(note);
  heldNotes.clear();
}

void debugLogAfterNextLine(std::string message) {
  std::lock_guard lock(writing);
  heldNotes.push_back(std::move(message));
}

std::string formatLogLine(int hour, int minute, int second, int millisecond, std::string_view message) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d.%03d] ", hour, minute, second, millisecond);
  std::string line(stamp);
  line.append(message);
  line += '\n';
  return line;
}

}  // namespace tw
