// Imports comctl32 directly, as the product must not: the import check has to notice it.
#include <windows.h>

#include <commctrl.h>

int main() {
  InitCommonControls();
  return 0;
}
