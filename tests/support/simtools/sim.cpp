/*
 * Holds what the simulated tools share: it captures the command line, loads and saves the JSON
 * machine state, appends to the journal, and answers questions about the state such as which
 * processes belong to the app. The environment variables TW_SIM_STATE and TW_SIM_JOURNAL name the
 * two files; without them the state is empty and nothing is stored. loadState() and saveState()
 * take no lock themselves, so a tool that changes the state must hold one StateLock from the load
 * to the save.
 */
#include "sim.h"

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/env.h"
#include "base/fs_path.h"
#include "base/text.h"

namespace sim {

// Keeps the command line both raw, for the journal and error messages, and split. If the split
// fails argv stays empty, which the tools' checks on the argument count then refuse.
Call currentCall(const char* tool) {
  Call c;
  c.tool = tool;
  const wchar_t* raw = GetCommandLineW();
  c.cmdline = tw::fromWide(raw);
  int argc = 0;
  if (wchar_t** argv = CommandLineToArgvW(raw, &argc)) {
    for (int i = 0; i < argc; ++i) c.argv.push_back(tw::fromWide(argv[i]));
    LocalFree(argv);
  }
  return c;
}

// The mutex is named, so separate tool processes in one session share it. It is held for the
// object's whole life, which is why callers end its scope before a long wait.
StateLock::StateLock() : handle(CreateMutexW(nullptr, FALSE, L"Local\\tarnwell-simtools-state")) {
  if (handle) WaitForSingleObject(handle, 30000);
}
StateLock::~StateLock() {
  if (handle) {
    ReleaseMutex(handle);
    CloseHandle(handle);
  }
}

// Turns a Unix path into the form Wine programs use, where drive Z: is by default the Unix root:
// "/tmp/a" becomes "Z:\tmp\a". Paths that do not start with '/' come back unchanged.
std::string windowsPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string out = "Z:" + path;
  for (char& ch : out)
    if (ch == '/') ch = '\\';
  return out;
}

std::string envValue(const char* name) { return tw::getEnv(name); }

namespace {
std::string readFile(const std::string& path) {
  std::ifstream in(tw::pathFromUtf8(path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

Json loadState() {
  const std::string path = windowsPath(envValue("TW_SIM_STATE"));
  if (path.empty() || !fileExists(path)) return Json::object();
  const std::string text = readFile(path);
  // An empty file is an empty state, as a missing one is.
  if (text.find_first_not_of(" \t\r\n", text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0) == std::string::npos)
    return Json::object();
  // Ends the process on malformed JSON: going on with an empty state would let the next save
  // overwrite the file. A mutex held at that moment is abandoned, and Windows passes it to the
  // next waiter.
  try {
    return parseJson(text);
  } catch (const std::exception& e) {
    writeErr(std::string("simtools: bad state file: ") + e.what() + "\n");
    ExitProcess(simUnexpectedExit);
  }
}

void saveState(const Json& state) {
  const std::string path = windowsPath(envValue("TW_SIM_STATE"));
  if (path.empty()) return;
  // Written beside the real file and then moved over it, so that a reader does not find a
  // half-written state.
  const std::string tmp = path + ".tmp";
  writeFile(tmp, dumpJson(state) + "\n");
  MoveFileExW(tw::toWide(tmp).c_str(), tw::toWide(path).c_str(), MOVEFILE_REPLACE_EXISTING);
}

namespace {

// The whole environment the tool was started with, "NAME=value" each, so that a test can tell
// what the wizard handed on to the programs it starts.
std::vector<std::string> environmentStrings() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  // The block is a run of NUL-terminated strings closed by an empty one, so each step skips a
  // string and its terminator.
  for (const wchar_t* at = block; *at; at += wcslen(at) + 1) out.push_back(tw::fromWide(at));
  FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace

void journal(const Call& call, const std::vector<std::pair<std::string, Json>>& fields) {
  const std::string path = windowsPath(envValue("TW_SIM_JOURNAL"));
  if (path.empty()) return;
  Json line = Json::object();
  line.set("tool", Json::str(call.tool));
  line.set("time_ms", Json::num(static_cast<double>(GetTickCount64())));
  line.set("argv", listJson(call.argv));
  line.set("cmdline", Json::str(call.cmdline));
  line.set("env", listJson(environmentStrings()));
  // Set last, so a field with the same key as one above replaces it.
  for (const auto& [k, v] : fields) line.set(k, v);
  // The whole line is built first so that it goes out in a single WriteFile; in pieces, the lines
  // of two tools could mix.
  const std::string bytes = dumpJson(line) + "\n";
  // Appends are atomic for one write; no lock needed between tools.
  HANDLE f = CreateFileW(tw::toWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
}

// Null counts as missing. Values of other types come back as their JSON text, so a test may write
// true or 1 where a string is read.
std::string stateString(const Json& state, const char* key, const std::string& fallback) {
  const Json* v = state.find(key);
  if (!v || v->isNull()) return fallback;
  if (v->type == Json::String) return v->s;
  return dumpJson(*v);
}

long long stateNumber(const Json& state, const char* key, long long fallback) {
  const Json* v = state.find(key);
  return v && v->type == Json::Number ? static_cast<long long>(v->n) : fallback;
}

bool stateBool(const Json& state, const char* key, bool fallback) {
  const Json* v = state.find(key);
  return v && v->type == Json::Bool ? v->b : fallback;
}

// Items that are not strings are left out, and a missing key gives an empty list.
std::vector<std::string> stateList(const Json& state, const char* key) {
  std::vector<std::string> out;
  if (const Json* v = state.find(key); v && v->type == Json::Array)
    for (const Json& item : v->items)
      if (item.type == Json::String) out.push_back(item.s);
  return out;
}

// The folder the package has or would have, installed or not; appInstallLocation() is the one that
// depends on "installed".
static std::string packageFolder(const Json& state) {
  return stateString(state, "install_location", "C:\\Program Files\\WindowsApps\\OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0");
}

std::string appInstallLocation(const Json& state) {
  return stateBool(state, "installed", false) ? packageFolder(state) : std::string();
}

// A plain string gets a path made up from its name: "ChatGPT.exe" lies in the package's app
// folder, "notepad.exe" in system32. An object states its own name and path, so a test can place
// an app's image name elsewhere.
std::vector<Process> stateProcesses(const Json& state) {
  static const char* const appImages[] = {"chatgpt.exe", "codex.exe", "node_repl.exe", "codex-computer-use.exe",
                                          "crashpad_handler.exe"};
  const std::string location = packageFolder(state);
  std::vector<Process> out;
  const Json* list = state.find("processes");
  if (!list || list->type != Json::Array) return out;
  for (const Json& item : list->items) {
    Process p{{}, {}, item};
    if (item.type == Json::String) {
      p.name = item.s;
      bool app = false;
      for (const char* image : appImages) app = app || lower(item.s) == image;
      p.path = (app ? location + "\\app\\" : std::string("C:\\windows\\system32\\")) + item.s;
    } else if (item.type == Json::Object) {
      p.name = stateString(item, "name");
      p.path = stateString(item, "path");
    }
    out.push_back(p);
  }
  return out;
}

bool isAppProcess(const Json& state, const Process& p) {
  std::string root = appInstallLocation(state);
  if (root.empty() || p.path.empty()) return false;
  // The closing backslash makes the prefix end at a folder boundary; without it a sibling folder
  // whose name merely begins the same would match.
  if (root.back() != '\\') root += '\\';
  return lower(p.path).rfind(lower(root), 0) == 0;
}

Json listJson(const std::vector<std::string>& items) {
  Json a = Json::array();
  for (const std::string& s : items) a.items.push_back(Json::str(s));
  return a;
}

static void writeHandle(DWORD which, const std::string& bytes) {
  HANDLE h = GetStdHandle(which);
  DWORD written = 0;
  if (h && h != INVALID_HANDLE_VALUE) WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
void writeOut(const std::string& bytes) { writeHandle(STD_OUTPUT_HANDLE, bytes); }
void writeErr(const std::string& bytes) { writeHandle(STD_ERROR_HANDLE, bytes); }

// Creates missing parent folders. An error there is not reported by itself but shows as a failed
// open, so the result is false.
bool writeFile(const std::string& path, const std::string& bytes) {
  const std::filesystem::path p = tw::pathFromUtf8(path);
  std::error_code ec;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closed before the result is taken, because buffered bytes may reach the file only now and a
  // failure must still count.
  out.close();
  return static_cast<bool>(out);
}

// True for folders as well as files, since only the existence of attributes is tested.
bool fileExists(const std::string& path) {
  return GetFileAttributesW(tw::toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void sleepMs(long long ms) {
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

std::string lower(std::string s) { return tw::asciiLower(s); }

}  // namespace sim
