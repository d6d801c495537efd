#include <windows.h>
#include <shellapi.h>

#include <span>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/text.h"
#include "flow/command_line.h"
#include "flow/operations_win32.h"
#include "flow/wizard.h"
#include "ui/native_dialogs_win32.h"

namespace tw::embedded {
std::span<const unsigned char> thirdPartyNotices();  // made from the link by scripts/third-party
}

namespace {

// The switches as UTF-8, the program's own name left out.
std::vector<std::string> programArguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(tw::fromWide(argv[i]));
  LocalFree(argv);
  return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Users start the wizard from Downloads, where a planted DLL could sit beside it: before any
  // library is loaded, DLLs come from System32 only.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  const auto commandLine = tw::parseCommandLine(programArguments());
  if (commandLine && commandLine->action == tw::Action::licenses) {
    const std::span<const unsigned char> notices = tw::embedded::thirdPartyNotices();
    tw::showTextNative("第三方软件许可", std::string(notices.begin(), notices.end()), "关闭");
    return 0;
  }
  tw::runWizard(tw::windowsOperations(), {tw::keyPrefix, tw::dashboardUrl, tw::packageDownloadBase});
  return 0;  // every way out of the wizard ends with exit status 0
}
