/* What an unprotected program does: LoadLibraryW with a bare name, the standard search order
   (its own folder first). Run from the folder with the planted DLLs, it must take them, or a
   scenario that finds no marker proves nothing. Prints one line per name: the file loaded, or
   the error. */
#include <windows.h>
#include <stdio.h>

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    HMODULE m = LoadLibraryW(argv[i]);
    wchar_t path[MAX_PATH] = L"";
    if (m) GetModuleFileNameW(m, path, MAX_PATH);
    if (m)
      wprintf(L"%ls %ls\n", argv[i], path);
    else
      wprintf(L"%ls error %lu\n", argv[i], GetLastError());
  }
  return 0;
}
