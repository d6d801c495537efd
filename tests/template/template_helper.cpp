// Plays the other processes of the Windows tests:
//   template_helper hold <file> <ready-file> <release-file>
//       opens <file> without sharing, creates <ready-file>, and keeps the file open until
//       <release-file> exists (at most two minutes);
//   template_helper create-after <milliseconds> <directory>
//       waits, then creates <directory> with its parents, as the app creates its profile.
#include <windows.h>

#include <filesystem>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc == 5 && std::wstring(argv[1]) == L"hold") {
    HANDLE f = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 3;
    HANDLE ready = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 4;
    CloseHandle(ready);
    for (int i = 0; i < 2400 && GetFileAttributesW(argv[4]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    CloseHandle(f);
    return 0;
  }
  if (argc == 4 && std::wstring(argv[1]) == L"create-after") {
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(argv[3]), ec);
    return ec ? 5 : 0;
  }
  return 2;
}
