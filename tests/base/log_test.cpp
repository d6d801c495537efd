#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/fs_path.h"
#include "base/log.h"
#include "support/test_files.h"

namespace tw {
namespace {

TEST(LogTest, LineFormatHasTwoDigitFieldsAndThreeDigitMilliseconds) {
  EXPECT_EQ(formatLogLine(9, 5, 3, 0, "程序启动"), "[09:05:03.000] 程序启动\n");
  EXPECT_EQ(formatLogLine(14, 3, 7, 250, "x"), "[14:03:07.250] x\n");
  EXPECT_EQ(formatLogLine(23, 59, 59, 999, "a\nb"), "[23:59:59.999] a\nb\n");
}

TEST(LogTest, AppendsOneLinePerCallAndSurvivesAnUnwritablePath) {
  const auto dir = std::filesystem::temp_directory_path() / ("tw-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "tarnwell-debug.log";
  setDebugLogPath(path.string());
  deleteDebugLog();
  debugLog("one");
  debugLog("two\nlines");
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  ASSERT_EQ(text.size(), 44u);
  EXPECT_EQ(text[0], '[');
  EXPECT_EQ(text.find(" one\n"), 14u);
  EXPECT_EQ(text.find(" two\nlines\n"), 33u);

  setDebugLogPath((dir / "missing-dir" / "x.log").string());
  debugLog("lost");  // must not crash or create anything
  EXPECT_FALSE(std::filesystem::exists(dir / "missing-dir"));
  std::filesystem::remove_all(dir);
}

// The copy a management tool collects holds the same lines, and none of an earlier run's.
TEST(LogTest, CopyGetsEveryLineAndReplacesAnOldFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("tw-logcopy-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "tarnwell-debug.log";
  const auto copy = dir / "collected.log";
  { std::ofstream(copy) << "old run\n"; }
  setDebugLogPath(path.string());
  deleteDebugLog();
  ASSERT_TRUE(openDebugLogCopy(copy.string()).ok());
  debugLog("one");
  debugLog("两行\nlines");
  closeDebugLogCopy();
  debugLog("after");
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const std::string main = read(path), copied = read(copy);
  EXPECT_EQ(copied.find("old run"), std::string::npos);
  EXPECT_EQ(main.substr(0, copied.size()), copied);
  EXPECT_NE(copied.find("] one\n"), std::string::npos);
  EXPECT_NE(copied.find("] 两行\nlines\n"), std::string::npos);
  EXPECT_EQ(copied.find("after"), std::string::npos);
  EXPECT_NE(main.find("] after\n"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// A copy that cannot be written is refused with the system's reason, before any line is lost to it.
TEST(LogTest, ACopyThatCannotBeOpenedIsRefused) {
  testing::TempDir dir;
  for (const std::string& path : {pathToUtf8(dir.path / "missing" / "run.log"), pathToUtf8(dir.path)}) {
    SCOPED_TRACE(path);
    const Status s = openDebugLogCopy(path);
    EXPECT_TRUE(s.failed());
    if (s.failed()) {
      EXPECT_NE(s->message.find(path), std::string::npos) << s->message;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path / "missing"));
}

#ifndef _WIN32
// A copy on a share that stops answering: its writes block. A FIFO nobody reads blocks the same
// way once its buffer is full. Every thread's lines still reach the log at once, and the copy gets
// them all, in order, once the reader comes back.
TEST(LogTest, ACopyThatHangsHoldsUpNoLoggingThread) {
  testing::TempDir dir;
  const std::string fifo = pathToUtf8(dir.path / "share.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // there, but not reading
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(openDebugLogCopy(fifo).ok());
  constexpr int threads = 4, perThread = 500;  // far more than a pipe's 64 KiB
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < perThread; ++i)
        debugLog("线程 " + std::to_string(t) + " 第 " + std::to_string(i) + " 行" + std::string(60, '.'));
    });
  for (std::thread& w : writers) w.join();  // a logging thread held up by the copy never gets here
  const std::vector<std::string> lines = dir.logLines();
  EXPECT_EQ(lines.size(), static_cast<size_t>(threads * perThread));

  std::string copied;
  std::thread drain([&] {
    ::fcntl(reader, F_SETFL, 0);
    char buf[65536];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) copied.append(buf, static_cast<size_t>(n));
  });
  closeDebugLogCopy(std::chrono::minutes(5));  // closes the write end: the reader sees the end
  drain.join();
  ::close(reader);
  std::ifstream in(dir.path / "debug.log", std::ios::binary);
  std::stringstream main;
  main << in.rdbuf();
  EXPECT_EQ(copied, main.str());
}
#endif

// A note made at start-up, before the old log is deleted, survives the deletion and follows the
// run's first line, once.
TEST(LogTest, NoteFromBeforeTheStartFollowsTheFirstLineOnce) {
  const auto dir = std::filesystem::temp_directory_path() / ("tw-lognote-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "tarnwell-debug.log";
  { std::ofstream(path) << "[00:00:00.000] old run\n"; }
  setDebugLogPath(path.string());
  debugLogAfterNextLine("启动：未能启用");
  deleteDebugLog();
  debugLog("程序启动");
  debugLog("next");
  std::vector<std::string> messages;
  {
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) messages.push_back(line.size() > 15 ? line.substr(15) : line);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"程序启动", "启动：未能启用", "next"}));
  std::filesystem::remove_all(dir);
}

// The download's four parts and the wizard's own thread write at once: every line arrives,
// whole, on a line of its own.
TEST(LogTest, LinesFromManyThreadsAtOnceAreAllKept) {
  testing::TempDir dir;
  constexpr int threads = 8, perThread = 250;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < perThread; ++i)
        debugLog("下载分段 " + std::to_string(t) + " 第 " + std::to_string(i) + " 行，一段足够长的文字让写入更慢一点");
    });
  for (std::thread& w : writers) w.join();
  const std::vector<std::string> lines = dir.logLines();
  EXPECT_EQ(lines.size(), static_cast<size_t>(threads * perThread));
  std::set<std::string> expected;
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < perThread; ++i)
      expected.insert("下载分段 " + std::to_string(t) + " 第 " + std::to_string(i) + " 行，一段足够长的文字让写入更慢一点");
  size_t missing = 0;
  for (const std::string& line : expected)
    if (std::count(lines.begin(), lines.end(), line) != 1) ++missing;
  EXPECT_EQ(missing, 0u) << "of " << expected.size() << " lines, some lost or torn";
}

}  // namespace
}  // namespace tw
