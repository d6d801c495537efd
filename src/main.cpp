#include <windows.h>

#include "base/settings.h"
#include "flow/operations_win32.h"
#include "flow/wizard.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Users start the wizard from Downloads, where a planted DLL could sit beside it: before any
  // library is loaded, DLLs come from System32 only.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  tw::runWizard(tw::windowsOperations(), {tw::keyPrefix, tw::dashboardUrl, tw::packageDownloadBase});
  return 0;  // every way out of the wizard ends with exit status 0
}
