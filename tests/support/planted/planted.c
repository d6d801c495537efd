/* A DLL planted where a downloaded program runs, under the name of a system DLL. If any process
   loads it, DllMain leaves a marker naming the process and this file, in the folder that
   TW_PLANTED_MARKERS names (beside the DLL itself when unset), so that a scenario can say who
   took it. It exports nothing: a program that really used it would fail to start, which a
   scenario sees as well. kernel32 only, as DllMain allows. */
#include <windows.h>

static void append(wchar_t* dst, size_t cap, const wchar_t* src) {
  size_t n = (size_t)lstrlenW(dst);
  while (*src && n + 1 < cap) dst[n++] = *src++;
  dst[n] = L'\0';
}

static void leaveMarker(HINSTANCE self) {
  wchar_t dll[MAX_PATH] = L"", exe[MAX_PATH] = L"", path[2 * MAX_PATH] = L"", pid[16];
  GetModuleFileNameW(self, dll, MAX_PATH);
  GetModuleFileNameW(NULL, exe, MAX_PATH);
  if (GetEnvironmentVariableW(L"TW_PLANTED_MARKERS", path, MAX_PATH) == 0 || path[0] == L'\0') {
    lstrcpynW(path, dll, MAX_PATH);
    wchar_t* slash = path;
    for (wchar_t* p = path; *p; ++p)
      if (*p == L'\\' || *p == L'/') slash = p;
    *slash = L'\0';
  }
  const wchar_t* name = dll;
  for (const wchar_t* p = dll; *p; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  {
    wchar_t digits[16];
    int n = 0;
    for (DWORD v = GetCurrentProcessId(); n == 0 || v; v /= 10) digits[n++] = (wchar_t)(L'0' + v % 10);
    pid[0] = L'-';
    for (int i = 0; i < n; ++i) pid[1 + i] = digits[n - 1 - i];
    pid[1 + n] = L'\0';
  }
  append(path, 2 * MAX_PATH, L"\\");
  append(path, 2 * MAX_PATH, name);
  append(path, 2 * MAX_PATH, pid);
  append(path, 2 * MAX_PATH, L".loaded");
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) return;
  char text[4 * MAX_PATH];
  int n = WideCharToMultiByte(CP_UTF8, 0, exe, -1, text, sizeof text / 2, NULL, NULL);
  if (n > 0) text[n - 1] = '\n';
  int m = WideCharToMultiByte(CP_UTF8, 0, dll, -1, text + (n > 0 ? n : 0), sizeof text / 2, NULL, NULL);
  DWORD written;
  WriteFile(f, text, (DWORD)((n > 0 ? n : 0) + (m > 0 ? m - 1 : 0)), &written, NULL);
  CloseHandle(f);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) leaveMarker(self);
  return TRUE;
}
