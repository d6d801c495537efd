#include "host/app_control.h"

#include "base/fixed_names.h"
#include "base/log.h"
#include "base/text.h"
#include "host/commands.h"
#include "host/powershell.h"

namespace tw {
namespace {
constexpr auto stopTimeout = std::chrono::seconds(15);
}

std::string resolvePackageFamily(const HostDeps& deps) {
  const ProcessResult r = runCommand(
      deps.run, runPowerShellWithTimeout(deps.deadlines.packageQuery, {"-Command", packageFamilyQuery()}),
      Collect::output);
  std::string family = trimSpace(r.output);
  if (r.error.ok() && !family.empty()) return family;
  debugLog(std::string("查询 PackageFamilyName 失败，退回常量 ") + codexPackageFamilyFallback);
  return codexPackageFamilyFallback;
}

bool isCodexInstalled(const HostDeps& deps) {
  debugLog("isCodexInstalled: 查询开始");
  auto query = [&](std::chrono::steady_clock::duration deadline) {
    ProcessResult r = runCommand(deps.run, runPowerShellWithTimeout(deadline, {"-Command", packageFamilyQuery()}),
                                 Collect::output);
    debugLog("isCodexInstalled: 查询结束，err=" + errorTextOrNil(r.error));
    return r;
  };
  ProcessResult r = query(deps.deadlines.packageQuery);
  if (r.error.failed() && r.timedOut) {
    // The first PowerShell after boot may still be loading the package module on a slow
    // machine; taking that for "not installed" would reinstall over the user's app.
    debugLog("isCodexInstalled: 查询超时，延长时限再查一次");
    r = query(deps.deadlines.packageQueryRetry);
  }
  return r.error.ok() && !trimSpace(r.output).empty();
}

bool isCodexRunning(const HostDeps& deps) {
  const ProcessResult r = runCommand(
      deps.run, runPowerShellWithTimeout(deps.deadlines.packageQuery, {"-Command", runningQuery()}), Collect::output);
  if (r.error.failed()) return false;
  const std::string count = trimSpace(r.output);
  return !count.empty() && count.find_first_not_of("0123456789") == std::string::npos &&
         count.find_first_not_of('0') != std::string::npos;
}

Status launchCodex(const HostDeps& deps) {
  const std::string family = resolvePackageFamily(deps);
  if (family.empty()) return makeError("未找到 ChatGPT 应用包");
  ProcessSpec job;
  job.program = "explorer.exe";
  job.args = {std::string(appsFolderPrefix) + family + codexAppEntrySuffix};
  job.hidden = false;
  job.wait = false;
  return deps.run(job).error;
}

void killCodex(const HostDeps& deps) {
  // Nothing to stop is no failure, and the launch that follows shows whatever went wrong.
  (void)runCommand(deps.run, runPowerShellWithTimeout(stopTimeout, {"-Command", stopScript()}), Collect::nothing);
}


}  // namespace tw
