// A GUI program built like the product (resources, dialog layer, embedded icon) whose file the
// resource and import checks read. It only shows a dialog when asked to.
#include <windows.h>

#include <cwchar>
#include <string>

#include "icon/app_icon.h"
#include "ui/native_dialogs_win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR cmdLine, int) {
  if (cmdLine && std::wcscmp(cmdLine, L"--show") == 0) {
    tw::nativeDialogs().showInfo("Tarnwell", std::to_string(tw::embedded::appIconData().size()), std::nullopt,
                                 tw::DialogIcon::information);
  }
  return 0;
}
