#include "base/log.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {
namespace {

std::string& logPath() {
  static std::string path = systemDebugLogPath();
  return path;
}

// Fixed during static initialisation, before main, and never again.
const bool logPathReady = (logPath(), true);

// The copy's one writer: lines queue up in their order and reach the file on this thread, so
// that a write that hangs (a share gone away) keeps no logging thread waiting.
class CopyWriter {
 public:
  explicit CopyWriter(LogCopyHandle file) : file_(std::move(file)), thread_([this] { run(); }) {}

  void push(const std::string& line) {
    {
      std::lock_guard lock(m_);
      queued_ += line;
    }
    wake_.notify_one();
  }

  // True when every queued line was written and the thread has ended within `patience`.
  bool finish(std::chrono::milliseconds patience) {
    std::unique_lock lock(m_);
    closing_ = true;
    wake_.notify_one();
    return done_.wait_for(lock, patience, [this] { return stopped_; });
  }

  std::thread& thread() { return thread_; }

 private:
  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      wake_.wait(lock, [this] { return closing_ || !queued_.empty(); });
      if (queued_.empty()) break;
      const std::string batch = std::move(queued_);
      queued_.clear();
      lock.unlock();
      writeLogCopyFile(*file_, batch);
      lock.lock();
    }
    stopped_ = true;
    done_.notify_all();
  }

  LogCopyHandle file_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  std::string queued_;
  bool closing_ = false, stopped_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

std::mutex writing;
CopyWriter* copyWriter = nullptr;  // guarded by `writing`
std::vector<std::string> heldNotes;  // guarded by `writing`

}  // namespace

const std::string& debugLogPath() { return logPath(); }
void setDebugLogPath(const std::string& path) { logPath() = path; }

Status openDebugLogCopy(const std::string& path) {
  closeDebugLogCopy();
  Result<LogCopyHandle> file = openLogCopyFile(path);
  if (!file) return file.error();
  auto* writer = new CopyWriter(std::move(*file));
  std::lock_guard lock(writing);
  copyWriter = writer;
  return ok;
}

void closeDebugLogCopy(std::chrono::milliseconds patience) {
  CopyWriter* writer = nullptr;
  {
    std::lock_guard lock(writing);
    std::swap(writer, copyWriter);
  }
  if (!writer) return;
  if (writer->finish(patience)) {
    writer->thread().join();
    delete writer;
  } else {
    // Still stuck in a write: the process is about to end, which ends that write too; the
    // writer stays alive for the thread that still uses it.
    writer->thread().detach();
  }
}

void deleteDebugLog() {
  if (!debugLogPath().empty()) removeLogFile(debugLogPath());
}

// Under Wine, threads appending at once, each through a handle of its own, now and then write
// over each other's line (a few of 2,000 lines lost). Within the process, one line at a time.
namespace {
void append(std::string_view message) {  // with `writing` held
  const std::string line = stampLogLine(message);
  if (!debugLogPath().empty()) appendLogLine(debugLogPath(), line);
  if (copyWriter) copyWriter->push(line);
}
}  // namespace

void debugLog(std::string_view message) {
  std::lock_guard lock(writing);
  if (debugLogPath().empty() && !copyWriter) return;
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
