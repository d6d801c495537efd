#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <atomic>
#include <cwchar>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/path.h"
#include "base/text.h"
#include "base/win32.h"
#include "host/process.h"
#include "host/program_search.h"

namespace tw {
namespace {

// A command's error reads "error <code>" when the system has no text for the code.
constexpr const char* unknownErrorPrefix = "error ";

Error startError(const std::string& program, DWORD code) {
  return makeError("start \"" + program + "\": " + windowsErrorText(code, unknownErrorPrefix));
}

bool isFile(const std::string& path) {
  const DWORD attr = GetFileAttributesW(toWide(path).c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::wstring> findProgram(const std::string& program) {
  const std::optional<std::string> found = findProgramOnPath(program, {getEnv("PATH"), getEnv("PATHEXT"), isFile});
  if (!found) return std::nullopt;
  return toWide(*found);
}

// The full path of a program below the system folder, when it is there.
std::optional<std::wstring> findSystemProgram(const std::string& below) {
  const std::optional<std::wstring> system =
      grownBufferText([](wchar_t* buf, DWORD size) { return GetSystemDirectoryW(buf, size); });
  if (!system || below.empty() || isAbsoluteWindowsPath(below) || contains(below, "..")) return std::nullopt;
  const std::string path = fromWide(*system) + "\\" + below;
  if (!isFile(path)) return std::nullopt;
  return toWide(path);
}

// The wizard's end is overlapped so that one thread can wait for data, the process and the deadline
// together; the child's end is an ordinary inheritable handle.
bool makeOutputPipe(Handle& readEnd, Handle& writeEnd) {
  static std::atomic<unsigned> counter{0};
  wchar_t name[128];
  std::swprintf(name, 128, L"\\\\.\\pipe\\tarnwell-%lu-%u-%llu", static_cast<unsigned long>(GetCurrentProcessId()),
                counter.fetch_add(1), static_cast<unsigned long long>(GetTickCount64()));
  readEnd.reset(CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr));
  if (!readEnd) return false;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  writeEnd.reset(CreateFileW(name, GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(writeEnd);
}

// Reads the pipe while the process runs; stops at end of file, or when told to stop.
struct Collector {
  HANDLE pipe;
  std::string& out;
  Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED ov{};
  char buf[65536];
  bool pending = false;
  bool open = true;

  Collector(HANDLE p, std::string& o) : pipe(p), out(o) { ov.hEvent = event.get(); }

  void keep(DWORD got) {
    const size_t room = out.size() < keptOutputLimit ? keptOutputLimit - out.size() : 0;
    out.append(buf, got < room ? got : room);
  }

  // Takes the result of the read in flight; wait=false only after its event was signalled.
  void finish(bool wait) {
    DWORD got = 0;
    if (GetOverlappedResult(pipe, &ov, &got, wait ? TRUE : FALSE)) {
      keep(got);
    } else {
      keep(got);
      open = false;  // broken pipe (every writer gone), cancelled, or a real error
    }
    pending = false;
  }

  // Starts the next read. Reads that complete at once are taken in a loop, but never past
  // stopBy: a child that keeps the pipe full would otherwise hold the wizard here for ever.
  void issue(std::chrono::steady_clock::time_point stopBy) {
    while (open && !pending) {
      ResetEvent(ov.hEvent);
      if (ReadFile(pipe, buf, sizeof buf, nullptr, &ov)) {
        finish(true);
      } else if (GetLastError() == ERROR_IO_PENDING) {
        pending = true;
      } else {
        open = false;
      }
      if (std::chrono::steady_clock::now() >= stopBy) break;
    }
  }

  // Reading is over: a read in flight is cancelled and nothing more is read.
  void stop() {
    if (pending) {
      CancelIoEx(pipe, &ov);
      finish(true);
    }
    open = false;
  }
};

DWORD millisUntil(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  if (left.count() >= INFINITE) return INFINITE - 1;
  return static_cast<DWORD>(left.count());
}

// The full path of the program to start with these arguments, or why it cannot be started.
Result<std::wstring> programToStart(const std::string& program, const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a.find('\0') != std::string::npos)
      return fail("start \"" + program + "\": argument contains a NUL character");
  const std::optional<std::wstring> path = findProgram(program);
  if (!path) return fail(startError(program, ERROR_FILE_NOT_FOUND));
  return *path;
}

using Clock = std::chrono::steady_clock;

// One round of reading at a time, so that the deadline is looked at between rounds.
constexpr auto readRound = std::chrono::milliseconds(50);

Clock::time_point roundEnd(const std::optional<Clock::time_point>& deadline, Clock::time_point now) {
  return deadline && *deadline < now + readRound ? *deadline : now + readRound;
}

// A started program: its process and thread, and the read end of its output pipe when its
// output is collected.
struct Child {
  Handle process, thread, output;
};

// Starts the program with only its own standard handles inherited; the error says why it could
// not be started.
Status startChild(const ProcessSpec& job, bool collecting, Child& child) {
  const Result<std::wstring> path = programToStart(job.program, job.args);
  if (!path) return path.error();

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul) return startError(job.program, GetLastError());
  Handle writeEnd;
  if (collecting && !makeOutputPipe(child.output, writeEnd)) return startError(job.program, GetLastError());

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  if (job.hidden) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = collecting ? writeEnd.get() : nul.get();
  si.StartupInfo.hStdError = job.collect == Collect::outputAndErrors && collecting ? writeEnd.get() : nul.get();

  // Only these handles reach the child: no other inheritable handle of the wizard's (another
  // command's pipe on another thread, say) leaks into it and keeps that pipe open.
  std::vector<HANDLE> inherit{nul.get()};
  if (collecting) inherit.push_back(writeEnd.get());
  SIZE_T listSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listBuf(listSize);
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuf.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize)) return startError(job.program, GetLastError());
  AttributeList ownedList(list);
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                 inherit.size() * sizeof(HANDLE), nullptr, nullptr))
    return startError(job.program, GetLastError());
  si.lpAttributeList = list;

  std::wstring cmdline = toWide(buildWindowsCommandLine(fromWide(*path), job.args));
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(path->c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                                      EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi);
  const DWORD startErr = GetLastError();
  ownedList.reset();
  if (!started) return startError(job.program, startErr);
  child.process.reset(pi.hProcess);
  child.thread.reset(pi.hThread);
  // The wizard's copies of the child's ends close on return, so that end of file means every
  // writer is gone.
  return ok;
}

// Reads the output (when collected) until the process exits, or ends the process at the
// deadline; true when it was ended because the deadline passed.
bool collectUntilExit(const ProcessSpec& job, HANDLE process, Collector* collector) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    const bool late = job.deadline && now >= *job.deadline;
    if (!late && collector && collector->open && !collector->pending) {
      collector->issue(roundEnd(job.deadline, now));
      continue;
    }
    HANDLE waits[2] = {process, collector && collector->pending ? collector->event.get() : nullptr};
    const DWORD count = waits[1] ? 2 : 1;
    const DWORD w = late ? WAIT_TIMEOUT : WaitForMultipleObjects(count, waits, FALSE, millisUntil(job.deadline));
    if (w == WAIT_OBJECT_0) return false;
    if (w == WAIT_OBJECT_0 + 1) {
      collector->finish(false);
      continue;
    }
    // Deadline (or a failed wait): only this process is ended; what it started runs on.
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    return w == WAIT_TIMEOUT;
  }
}

// Takes what is left in the pipe once the process is gone. What the process wrote is already
// there, but a grandchild may still hold the pipe's write end open, quiet or writing for ever:
// reading stops once the pipe has been quiet for a moment, and in any case after a few seconds.
void drainOutput(const ProcessSpec& job, Collector& collector) {
  const auto stopBy = Clock::now() + std::chrono::seconds(2);
  while (collector.open) {
    const Clock::time_point now = Clock::now();
    if (now >= stopBy) {
      collector.stop();
    } else if (!collector.pending) {
      const Clock::time_point end = roundEnd(job.deadline, now);
      collector.issue(end < stopBy ? end : stopBy);
    } else if (WaitForSingleObject(collector.event.get(), 200) == WAIT_OBJECT_0) {
      collector.finish(false);
    } else {
      collector.stop();
    }
  }
}

}  // namespace

ProcessResult runProcess(const ProcessSpec& job) {
  ProcessResult result;
  const bool collecting = job.wait && job.collect != Collect::nothing;
  Child child;
  if (Status err = startChild(job, collecting, child); err.failed()) {
    result.error = std::move(err);
    return result;
  }
  if (!job.wait) return result;

  std::optional<Collector> collector;
  if (collecting) collector.emplace(child.output.get(), result.output);
  result.timedOut = collectUntilExit(job, child.process.get(), collector ? &*collector : nullptr);
  if (collector) drainOutput(job, *collector);

  DWORD code = 0;
  if (!GetExitCodeProcess(child.process.get(), &code)) {
    result.error = makeError(windowsErrorText(GetLastError(), unknownErrorPrefix));
  } else if (code != 0) {
    result.error = makeError(exitStatusText(code));
  }
  return result;
}

Status runElevatedProcess(const ElevatedSpec& job) {
  for (const std::string& a : job.args)
    if (a.find('\0') != std::string::npos)
      return makeError("start \"" + job.program + "\": argument contains a NUL character");
  const std::optional<std::wstring> path = findSystemProgram(job.program);
  if (!path) return startError(job.program, ERROR_FILE_NOT_FOUND);
  std::string params;
  for (const std::string& a : job.args) {
    if (!params.empty()) params += ' ';
    params += quoteWindowsArg(a);
  }
  const std::wstring wparams = toWide(params);

  // ShellExecuteEx may hand the work to shell extensions, which need COM on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  // NOASYNC: the worker thread may end soon after; NO_UI: a failure is the wizard's to report, not a box.
  sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  sei.hwnd = static_cast<HWND>(job.ownerWindow);
  sei.lpVerb = L"runas";
  sei.lpFile = path->c_str();
  sei.lpParameters = wparams.c_str();
  sei.nShow = job.hidden ? SW_HIDE : SW_SHOWNORMAL;
  const BOOL started = ShellExecuteExW(&sei);
  const DWORD startErr = GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (!started) return startError(job.program, startErr);  // ERROR_CANCELLED: the user said no
  if (!sei.hProcess) return ok;  // started through another process; nothing to wait on
  Handle process(sei.hProcess);
  const std::optional<std::chrono::steady_clock::time_point> deadline = job.deadline;
  // At the deadline the wait ends; an elevated process is not the wizard's to end.
  if (WaitForSingleObject(process.get(), millisUntil(deadline)) != WAIT_OBJECT_0)
    return makeError("\"" + job.program + "\": still running at the deadline");
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return makeError(windowsErrorText(GetLastError(), unknownErrorPrefix));
  if (code != 0) return makeError(exitStatusText(code));
  return ok;
}

}  // namespace tw
