#include "base/file_io.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/file_io_retry.h"
#include "base/log.h"

namespace tw {

#ifdef _WIN32
const char pathSeparator = '\\';
static bool isSeparator(char c) { return c == '\\' || c == '/'; }
#else
const char pathSeparator = '/';
static bool isSeparator(char c) { return c == '/'; }
#endif

Error osError(std::string_view operation, std::string_view path, unsigned long code) {
#ifdef _WIN32
  const std::string reason = windowsErrorText(code);
#else
  const std::string reason = std::strerror(static_cast<int>(code));
#endif
  std::string text(operation);
  text += ' ';
  text += path;
  return makeError(text + ": " + reason);
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !isSeparator(out.back())) out += pathSeparator;
  for (char c : name) out += c == '/' ? pathSeparator : c;
  return out;
}

std::string parentPath(std::string_view path) {
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  if (i == 0) return {};
  std::string_view parent = path.substr(0, i);
  // Keep the root's separator ("/", "C:\") but drop any other trailing one.
  while (parent.size() > 1 && isSeparator(parent.back()) && !(parent.size() == 3 && parent[1] == ':'))
    parent.remove_suffix(1);
  return std::string(parent);
}

namespace {

FileSeam& seam() {
  static FileSeam s;
  return s;
}

std::chrono::steady_clock::time_point seamNow() {
  return seam().now ? seam().now() : std::chrono::steady_clock::now();
}

void seamSleep(std::chrono::milliseconds d) {
  if (seam().sleep)
    seam().sleep(d);
  else
    std::this_thread::sleep_for(d);
}

}  // namespace

void setFileSeamForTesting(FileSeam s) { seam() = std::move(s); }

namespace fileio {

unsigned long injectedFault(const FileStepCall& call) { return seam().fault ? seam().fault(call) : 0; }

Failure retryWhileBusy(const std::string& what, const std::function<Failure()>& attempt, const std::function<bool(const Failure&)>& transient) {
  using std::chrono::milliseconds;
  const auto start = seamNow();
  milliseconds pause{50};
  int waits = 0;
  for (;;) {
    Failure f = attempt();
    const auto waited = std::chrono::duration_cast<milliseconds>(seamNow() - start);
    if (!f) {
      // Support staff see which file another program held, and for how long.
      if (waits > 0)
        debugLog("文件被其他程序占用，等待 " + std::to_string(waited.count()) + " 毫秒后完成：" + what);
      return f;
    }
    if (!transient(f) || waited >= fileBusyPatience) return f;
    seamSleep(pause);
    ++waits;
    pause = std::min(pause * 2, milliseconds{1000});
  }
}

}  // namespace fileio
}  // namespace tw
