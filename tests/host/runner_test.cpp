// The process runner on Windows (under Wine): argument round trip, deadline, exit texts,
// start errors, output order, and no hang on a pipe that a grandchild keeps open.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <chrono>

#include "base/text.h"
#include "host/powershell.h"
#include "host/process.h"

namespace tw {
namespace {

using namespace std::chrono;

std::string winPath(std::string p) {
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

const std::string child = winPath(TW_CHILD);

std::string hex(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

ProcessResult run(std::vector<std::string> args, Collect collect, std::optional<milliseconds> timeout = {}) {
  ProcessSpec job;
  job.program = child;
  job.args = std::move(args);
  job.collect = collect;
  if (timeout) job.deadline = steady_clock::now() + *timeout;
  return runProcess(job);
}

TEST(RunProcess, ArgumentsArriveIntact) {
  const std::vector<std::string> args = {
      "plain", "two words", "", "say \"hi\"", "back\\slash", "before quote\\\"", "trailing\\", "trailing two\\\\",
      "line\nfeed", "张三 O'Neil ’", "\\\\server\\share\\", "tab\there", "'single'"};
  std::vector<std::string> full = {"argv"};
  full.insert(full.end(), args.begin(), args.end());
  const ProcessResult r = run(full, Collect::output);
  ASSERT_TRUE(r.error.ok()) << r.error->message;
  std::string expected;
  for (const std::string& a : args) expected += hex(a) + "\n";
  EXPECT_EQ(r.output, expected);
}

TEST(RunProcess, ExitCodesAsDecimalOrHex) {
  const struct {
    const char* code;
    const char* text;
  } cases[] = {{"0", nullptr}, {"1", "exit status 1"}, {"65535", "exit status 65535"},
               {"0xC0000005", "exit status 0xc0000005"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A deadline given but not reached: a failure of the child's own, not a time-out.
    const ProcessResult r = run({"exit", c.code}, Collect::nothing, seconds(60));
    EXPECT_FALSE(r.timedOut);
    if (!c.text) {
      EXPECT_TRUE(r.error.ok());
    } else if (r.error.ok()) {
      ADD_FAILURE() << "no error";
    } else {
      EXPECT_EQ(r.error->message, c.text);
    }
  }
}

// A deadline counts from before the child exists, and a Wine process on a loaded machine can take
// seconds to start: the deadlines that must fall after a child's first words leave it 8 s for them.
constexpr milliseconds afterFirstWords{8000};

TEST(RunProcess, DeadlineTerminatesWithPartialOutput) {
  const auto t0 = steady_clock::now();
  const ProcessResult r = run({"sleep", "60000", "partial"}, Collect::output, afterFirstWords);
  const auto took = steady_clock::now() - t0;
  ASSERT_TRUE(r.error.failed());
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.error->message, "exit status 1");
  EXPECT_EQ(r.output, "partial");
  EXPECT_LT(took, seconds(40));  // terminated, not waited out
}

// The commit charge: Wine leaves PrivateUsage at 0 but keeps this one.
size_t committedBytes() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  return pmc.PagefileUsage;
}

// A child that keeps its pipe full (40 s of writing) must still be ended at its 2 s deadline. How
// much it wrote by then depends on the machine's load; only the kept part's bound does not.
TEST(RunProcess, FloodingChildIsEndedAtItsDeadline) {
  for (Collect mode : {Collect::output, Collect::outputAndErrors}) {
    const auto t0 = steady_clock::now();
    const ProcessResult r = run({"flood", "40000"}, mode, milliseconds(2000));
    const auto took = steady_clock::now() - t0;
    ASSERT_TRUE(r.error.failed());
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.error->message, "exit status 1");
    EXPECT_LT(took, seconds(15));
    EXPECT_LE(r.output.size(), keptOutputLimit);
    EXPECT_EQ(r.output.find_first_not_of('f'), std::string::npos);
  }
}

// What a child writes beyond the kept first part is read and dropped, not stored: 64 MiB pass
// through, and the commit charge grows by far less.
TEST(RunProcess, OutputBeyondTheKeptPartIsDropped) {
  for (Collect mode : {Collect::output, Collect::outputAndErrors}) {
    const size_t before = committedBytes();
    const ProcessResult r = run({"spill", "64"}, mode);
    ASSERT_TRUE(r.error.ok()) << r.error->message;
    EXPECT_EQ(r.output.size(), keptOutputLimit);
    EXPECT_EQ(r.output.find_first_not_of('f'), std::string::npos);
    const size_t after = committedBytes();
    const size_t grown = after > before ? after - before : 0;
    EXPECT_GT(before, 0u);
    EXPECT_LT(grown, keptOutputLimit + (16u << 20)) << "committed memory grew by " << grown;
    std::printf("spill: %zu bytes kept, committed memory grew by %zu\n", r.output.size(), grown);
  }
}

TEST(RunProcess, EndsBeforeDeadlineWithoutWaitingForIt) {
  const auto t0 = steady_clock::now();
  const ProcessResult r = run({"sleep", "100", "done"}, Collect::output, seconds(60));
  EXPECT_TRUE(r.error.ok());
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.output, "done");
  EXPECT_LT(steady_clock::now() - t0, seconds(30));
}

TEST(RunProcess, GrandchildHoldingThePipeDoesNotHang) {
  // Ends by itself while the grandchild (60 s) holds the pipe; then, cut off by its deadline.
  auto t0 = steady_clock::now();
  ProcessResult r = run({"grandchild", "0", "ended"}, Collect::outputAndErrors, seconds(120));
  EXPECT_TRUE(r.error.ok());
  EXPECT_EQ(r.output, "ended");
  EXPECT_LT(steady_clock::now() - t0, seconds(40));

  t0 = steady_clock::now();
  r = run({"grandchild", "60000", "cut"}, Collect::output, afterFirstWords);
  ASSERT_TRUE(r.error.failed());
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.error->message, "exit status 1");
  EXPECT_EQ(r.output, "cut");
  EXPECT_LT(steady_clock::now() - t0, seconds(50));
}

TEST(RunProcess, OutputAndErrorsKeepTheOrderOfWriting) {
  EXPECT_EQ(run({"interleave"}, Collect::outputAndErrors).output, "o1e1o2e2");
  EXPECT_EQ(run({"interleave"}, Collect::output).output, "o1o2");
  EXPECT_EQ(run({"interleave"}, Collect::nothing).output, "");
}

TEST(RunProcess, NoWaitReturnsAtOnce) {
  ProcessSpec job;
  job.program = child;
  job.args = {"sleep", "20000", "x"};
  job.wait = false;
  job.hidden = false;
  const auto t0 = steady_clock::now();
  const ProcessResult r = runProcess(job);
  EXPECT_TRUE(r.error.ok());
  EXPECT_LT(steady_clock::now() - t0, seconds(10));
}

// PATH only: a powershell.exe in the current directory or beside the program is never started.
TEST(RunProcess, PowerShellNotOnPathIsAStartError) {
  wchar_t oldPath[32768];
  GetEnvironmentVariableW(L"PATH", oldPath, 32768);
  wchar_t oldDir[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, oldDir);
  SetEnvironmentVariableW(L"PATH", L"C:\\windows\\system32;C:\\windows;.;simtools");
  SetCurrentDirectoryW(toWide(winPath(TW_SIMTOOLS_BIN)).c_str());
  ProcessSpec cmd = runPowerShellWithTimeout(seconds(15), {"-Command", "x"});
  cmd.collect = Collect::output;
  const ProcessResult r = runProcess(cmd);
  SetCurrentDirectoryW(oldDir);
  SetEnvironmentVariableW(L"PATH", oldPath);
  ASSERT_TRUE(r.error.failed());
  EXPECT_TRUE(startsWith(r.error->message, "start \"powershell\": ")) << r.error->message;
  EXPECT_EQ(r.output, "");
}

TEST(RunProcess, FoundThroughPathWithPathext) {
  wchar_t oldPath[32768];
  GetEnvironmentVariableW(L"PATH", oldPath, 32768);
  const std::string dir = winPath(TW_SIMTOOLS_BIN);
  SetEnvironmentVariableW(L"PATH", toWide(dir + ";C:\\windows\\system32").c_str());
  ProcessSpec job;
  job.program = "tasklist";  // Wine has its own in system32; the test's comes first on PATH
  job.args = {"/NH", "/FO", "CSV"};
  job.collect = Collect::outputAndErrors;
  SetEnvironmentVariableW(L"TW_SIM_STATE", nullptr);
  const ProcessResult r = runProcess(job);
  SetEnvironmentVariableW(L"PATH", oldPath);
  EXPECT_TRUE(r.error.ok()) << r.error->message;
  EXPECT_EQ(r.output, "");  // the stand-in with no state lists nothing; Wine's would list processes
}

}  // namespace
}  // namespace tw
