#include "base/file_io.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/file_io_retry.h"
#include "base/log.h"

namespace tw {

Error osError(std::string_view operation, std::string_view path, unsigned long code) {
#ifdef _WIN32
  const std::string reason = windowsErrorText(code);
#else
  const std::string reason = std::strerror(static_cast<int>(code));
#endif
  std::string text(operation);
  text += ' ';
  text += path;
  Error e = makeError(text + ": " + reason);
  e.code = code;
  return e;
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
