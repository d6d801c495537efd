#include <windows.h>

#include <shellapi.h>

#include <span>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/fixed_names.h"
#include "base/image_load_policy.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "flow/command_line.h"
#include "flow/exit_codes.h"
#include "flow/operations_win32.h"
#include "flow/single_instance.h"
#include "flow/uninstall_win32.h"
#include "flow/wizard.h"
#include "ui/native_dialogs_win32.h"

namespace tw::embedded {
std::span<const unsigned char> thirdPartyNotices();  // made from the link by scripts/third-party
}

namespace {

// The switches as UTF-8, without the program's own name.
std::vector<std::string> commandLineArguments() {
  std::vector<std::string> args;
  int count = 0;
  const tw::LocalMemory<LPWSTR*> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(tw::fromWide(argv.get()[i]));
  return args;
}

// The key a deployment tool handed over in the environment, taken out of it before any child
// process (PowerShell, the browser, the app) could inherit it.
std::string takeEnvironmentKey() {
  std::string key = tw::getEnv("TARNWELL_KEY");
  SetEnvironmentVariableW(L"TARNWELL_KEY", nullptr);
  return key;
}

// A command line that cannot be run: the log says why; a run that may show a window shows the
// switches. Nothing else happens, so nothing changes.
int refuse(const tw::CommandLineError& error) {
  tw::deleteDebugLog();
  tw::debugLog("程序启动");
  tw::debugLog("命令行参数无效，退出：" + error.reason);
  if (error.presence != tw::Presence::quiet)
    tw::nativeDialogs().showError(tw::productName, "命令行参数无效：" + error.reason + "\n\n" + tw::usageText,
                                  tw::DialogIcon::error);
  return error.presence == tw::Presence::interactive ? tw::exit_code::success : tw::exit_code::badArguments;
}

int showUsage(const tw::CommandLine& cl) {
  if (cl.presence != tw::Presence::quiet)
    tw::nativeDialogs().showInfo(tw::productName, tw::usageText, std::nullopt, tw::DialogIcon::information);
  return tw::exit_code::success;
}

// The notices of what the program carries travel inside it, since users download only the .exe.
int showLicenses(const tw::CommandLine& cl) {
  if (cl.presence != tw::Presence::quiet) {
    const std::span<const unsigned char> notices = tw::embedded::thirdPartyNotices();
    // A box that never appeared has no other place to show the text in; the run ends the same.
    (void)tw::showTextNative("第三方软件许可", std::string(notices.begin(), notices.end()), "关闭");
  }
  return tw::exit_code::success;
}

int runWizard(const tw::CommandLine& cl, std::string environmentKey) {
  tw::WizardSettings settings{tw::keyPrefix, tw::dashboardUrl, tw::packageDownloadBase, std::nullopt};
  if (cl.unattended()) {
    settings.unattended = tw::Unattended{cl.keyFile, cl.deleteKeyFile, std::move(environmentKey),
                                         cl.closeApps, cl.skipKeyCheck};
  }
  return tw::runWizard(tw::windowsOperations(tw::systemHostDeps(), cl.presence), settings);
}

int run(const tw::CommandLine& cl, std::string environmentKey) {
  switch (cl.action) {
    case tw::Action::usage:
      return showUsage(cl);
    case tw::Action::licenses:
      return showLicenses(cl);
    case tw::Action::uninstall:
      return tw::runUninstall(tw::windowsUninstallOperations(tw::windowsOperations(tw::systemHostDeps(), cl.presence)),
                              cl.presence);
    case tw::Action::wizard:
      return runWizard(cl, std::move(environmentKey));
  }
  return tw::exit_code::fatal;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Users start the wizard from Downloads, where a planted DLL could sit beside it: before any
  // library is loaded, DLLs come from System32 only.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // A Windows without the policy runs the wizard all the same; support staff read why in the log.
  if (const DWORD e = tw::restrictImageLoads(); e != ERROR_SUCCESS)
    tw::debugLogAfterNextLine("启动：未能启用 DLL 加载限制（SetProcessMitigationPolicy）：" + tw::windowsErrorText(e));
  std::string environmentKey = takeEnvironmentKey();

  const std::vector<std::string> args = commandLineArguments();
  // The uninstall's own copy in %TEMP%, removing the program folder once the first copy has gone.
  if (!args.empty() && args[0] == tw::removeFolderSwitch) return tw::removeFolderAfterExit(args);
  const auto cl = tw::parseCommandLine(args);
  if (!cl) return refuse(cl.error());
  if (cl->logCopy && tw::acquireSingleInstanceLock()) {
    // Only the run that holds the lock opens the copy: a second run, ended by the flow's own
    // check, must not empty the copy the first is writing.
    if (tw::Status s = tw::openDebugLogCopy(*cl->logCopy); s.failed())
      return refuse({"开关 /log 指定的日志文件无法写入：" + s->message, cl->presence});
  }
  const int code = run(*cl, std::move(environmentKey));
  tw::closeDebugLogCopy();
  return code;
}
