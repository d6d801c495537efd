// Temporary directories, file contents, the environment and the debug log, for every test that
// touches the real file system.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/fs_path.h"
#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tw::testing {

inline int processId() {
#ifdef _WIN32
  return static_cast<int>(GetCurrentProcessId());
#else
  return static_cast<int>(getpid());
#endif
}

// A fresh directory whose name holds Chinese and an apostrophe, removed at the end; the debug
// log goes into it for the test's lifetime.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // Wine hands out the same process ids run after run: the clock keeps names apart.
    static int serial = 0;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path = std::filesystem::temp_directory_path() /
           pathFromUtf8("tw-tpl 张三 O'Neil-" + std::to_string(processId()) + "-" + std::to_string(stamp) + "-" +
                        std::to_string(++serial));
    removeAll(path);
    std::filesystem::create_directories(path);
    setDebugLogPath(pathToUtf8(path / "debug.log"));
  }
  ~TempDir() {
    setDebugLogPath({});
    removeAll(path);
  }
  static void removeAll(const std::filesystem::path& p) {
#ifdef _WIN32
    removeTreeW(L"\\\\?\\" + std::filesystem::absolute(p).native());
#else
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
#endif
  }
#ifdef _WIN32
  // The library's remove_all stops at MAX_PATH; the \\?\ form does not.
  static void removeTreeW(const std::wstring& p) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((p + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          removeTreeW(p + L"\\" + name);
        else
          DeleteFileW((p + L"\\" + name).c_str());
      } while (FindNextFileW(h, &fd));
      FindClose(h);
    }
    RemoveDirectoryW(p.c_str());
  }
#endif
  std::filesystem::path operator/(std::string_view rel) const { return path / pathFromUtf8(rel); }

  // The log's messages without their time stamps.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::ifstream in(path / "debug.log", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line.size() >= 15 ? line.substr(15) : line);
    return lines;
  }
};

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// The same on UTF-8 paths, for tests whose code under test speaks UTF-8: reading a file that
// must be there, replacing one whose folder must be there, and asking whether a name exists.
inline std::string slurp(const std::string& path) {
  std::ifstream in(pathFromUtf8(path), std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put(const std::string& path, const std::string& bytes) {
  std::ofstream out(pathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(pathFromUtf8(path), ec);
}

inline void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(toWide(name).c_str(), toWide(value).c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline void unsetEnv(const char* name) {
#ifdef _WIN32
  SetEnvironmentVariableW(toWide(name).c_str(), nullptr);
#else
  unsetenv(name);
#endif
}

// APPDATA and LOCALAPPDATA pointed into the test's own directory, with the app's two places
// for its profile under them.
struct ProfileHome {
  TempDir tmp;
  std::filesystem::path roaming = tmp / "AppData/Roaming";
  std::filesystem::path local = tmp / "AppData/Local";
  std::filesystem::path first = roaming / "Codex" / "web" / "Codex";
  std::filesystem::path second =
      local / "Packages" / "OpenAI.Codex_2p2nqsd0c76g0" / "LocalCache" / "Roaming" / "Codex" / "web" / "Codex";
  ProfileHome() {
    setEnv("APPDATA", pathToUtf8(roaming));
    setEnv("LOCALAPPDATA", pathToUtf8(local));
  }
  static void makeMarker(const std::filesystem::path& candidate) {
    std::filesystem::create_directories(candidate / "Default" / "Local Storage");
  }
};

}  // namespace tw::testing
