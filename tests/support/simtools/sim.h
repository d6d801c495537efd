// Shared by the simulated Windows tools: the machine state file, the journal, the call's
// argument vector and small helpers. Every tool exits with simUnexpectedExit on a call it
// was not built to answer, after saying so on standard error and in the journal.
#pragma once

#include <string>
#include <vector>

#include "support/json.h"

namespace sim {

using tw::testing::Json;
using tw::testing::dumpJson;
using tw::testing::parseJson;
using tw::testing::quoteJson;

constexpr int simUnexpectedExit = 97;

struct Call {
  std::string tool;
  std::vector<std::string> argv;  // as CommandLineToArgvW splits the raw command line
  std::string cmdline;            // GetCommandLineW, as UTF-8
};
Call currentCall(const char* tool);

// The state is read, changed and written under one machine-wide lock, so that a tool that
// acts later (the app's profile creation) never loses another tool's change.
struct StateLock {
  StateLock();
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  void* handle;
};
Json loadState();  // an empty object when the file is missing
void saveState(const Json& state);

// Appends one JSON line: tool, time, argv, cmdline, the environment and the given fields.
void journal(const Call& call, const std::vector<std::pair<std::string, Json>>& fields);

std::string stateString(const Json& state, const char* key, const std::string& fallback = "");
long long stateNumber(const Json& state, const char* key, long long fallback);
bool stateBool(const Json& state, const char* key, bool fallback);
std::vector<std::string> stateList(const Json& state, const char* key);
Json listJson(const std::vector<std::string>& items);

// The machine's processes (state "processes"): an entry is an image name, or an object with
// "name" and "path". A bare name runs from the app's package folder when it is one of the app's
// images (ChatGPT.exe, Codex.exe, node_repl.exe, codex-computer-use.exe, crashpad_handler.exe),
// else from C:\windows\system32.
struct Process {
  std::string name, path;
  Json entry;  // as the state holds it
};
std::vector<Process> stateProcesses(const Json& state);
// Where the app's package is installed (state "install_location"); "" when it is not installed.
std::string appInstallLocation(const Json& state);
// The rule the wizard's scripts apply: the image lies in the installed package's folder.
bool isAppProcess(const Json& state, const Process& p);

// Environment value as UTF-8 ("" when unset); a path given in Linux form (/x/y) is
// returned as Wine's Z: drive path.
std::string envValue(const char* name);
std::string windowsPath(const std::string& path);

void writeOut(const std::string& bytes);  // standard output, raw bytes
void writeErr(const std::string& bytes);
bool writeFile(const std::string& path, const std::string& bytes);  // creates parent folders
bool fileExists(const std::string& path);
void sleepMs(long long ms);
std::string lower(std::string s);

}  // namespace sim
