#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "flow/command_line.h"
#include "flow/operations_win32.h"
#include "flow/uninstall_win32.h"
#include "flow/wizard.h"

namespace {

// The arguments after the program's name, as UTF-8.
std::vector<std::string> commandLineArguments() {
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(tw::fromWide(argv[i]));
    LocalFree(argv);
  }
  return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Users start the wizard from Downloads, where a planted DLL could sit beside it: before any
  // library is loaded, DLLs come from System32 only.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  const std::vector<std::string> args = commandLineArguments();
  if (!args.empty() && args[0] == tw::removeFolderSwitch) return tw::removeFolderAfterExit(args);
  if (const auto cl = tw::parseCommandLine(args); cl && cl->action == tw::Action::uninstall) {
    const bool quiet = cl->presence == tw::Presence::quiet;
    return tw::runUninstall(tw::windowsUninstallOperations(tw::windowsOperations()), quiet);
  }
  tw::runWizard(tw::windowsOperations(), {tw::keyPrefix, tw::dashboardUrl, tw::packageDownloadBase});
  return 0;  // every way out of the wizard ends with exit status 0
}
