// Holds a file open with chosen sharing, as a virus scanner, the search indexer or a sync client
// does for a moment, so that a test can show what another program meets meanwhile.
//
//   holder.exe --file PATH --share none|rw --ready FILE [--go FILE] --hold-ms N [--release FILE]
//
// Opens PATH for reading, sharing nothing ("none") or reading and writing but not deletion
// ("rw"), and creates the ready file. Then waits for the go file to appear (when given), holds the
// file for N ms from then or until the release file appears, closes it and exits with 0. Exits
// with 2 when the file cannot be opened, 1 on bad arguments.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool touch(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// Waits until `path` (when given) exists or `deadline` (a GetTickCount64 value; 0: none) has
// passed. Polls: the test's own steps decide when a marker appears.
void waitFor(const std::wstring& path, ULONGLONG deadline) {
  for (;;) {
    if (!path.empty() && fileExists(path)) return;
    if (deadline != 0 && GetTickCount64() >= deadline) return;
    Sleep(20);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring file, share, ready, go, release;
  long long holdMs = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring flag = argv[i], value = argv[i + 1];
    if (flag == L"--file") file = value;
    else if (flag == L"--share") share = value;
    else if (flag == L"--ready") ready = value;
    else if (flag == L"--go") go = value;
    else if (flag == L"--hold-ms") holdMs = _wtoi64(value.c_str());
    else if (flag == L"--release") release = value;
    else {
      std::fwprintf(stderr, L"holder: unknown option %ls\n", flag.c_str());
      return 1;
    }
  }
  if (file.empty() || ready.empty() || holdMs < 0 || (share != L"none" && share != L"rw")) {
    std::fwprintf(stderr, L"usage: holder --file PATH --share none|rw --ready FILE [--go FILE] --hold-ms N [--release FILE]\n");
    return 1;
  }
  const DWORD shareMode = share == L"rw" ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fwprintf(stderr, L"holder: cannot open %ls (error %lu)\n", file.c_str(), GetLastError());
    return 2;
  }
  if (!touch(ready)) {
    std::fwprintf(stderr, L"holder: cannot create %ls\n", ready.c_str());
    CloseHandle(h);
    return 1;
  }
  if (!go.empty()) waitFor(go, 0);
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(holdMs);
  waitFor(release, until == 0 ? 1 : until);
  CloseHandle(h);
  std::fwprintf(stdout, L"released\n");
  return 0;
}
