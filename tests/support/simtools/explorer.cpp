// The simulated Explorer: "shell:AppsFolder\<family>!App" starts the simulated app when that
// package is installed. The app shows in the process list at once and creates its profile
// (Default\Local Storage under profile_dir) after profile_delay_ms.
#include <windows.h>

#include <filesystem>

#include "base/fixed_names.h"
#include "base/fs_path.h"
#include "base/text.h"
#include "sim.h"

using sim::Json;

int wmain() {
  const sim::Call call = sim::currentCall("explorer");
  const auto& a = call.argv;
  const std::string prefix = tw::appsFolderPrefix;
  if (a.size() != 2 || !tw::startsWith(a[1], prefix) || !tw::endsWith(a[1], tw::codexAppEntrySuffix)) {
    sim::journal(call, {{"match", Json::str("unexpected")}});
    sim::writeErr("simtools explorer: unexpected arguments:\r\n" + call.cmdline + "\r\n");
    return sim::simUnexpectedExit;
  }
  const std::string family = a[1].substr(prefix.size(), a[1].size() - prefix.size() - 4);
  std::string profile;
  long long delay = 0;
  bool started = false;
  {
    sim::StateLock lock;
    Json state = sim::loadState();
    started = sim::stateBool(state, "installed", false) &&
              family == sim::stateString(state, "family", tw::codexPackageFamilyFallback);
    if (started) {
      Json processes = Json::array();
      if (const Json* now = state.find("processes"); now && now->type == Json::Array) processes = *now;
      processes.items.push_back(Json::str("ChatGPT.exe"));
      state.set("processes", processes);
      state.set("launches", Json::num(double(sim::stateNumber(state, "launches", 0) + 1)));
      sim::saveState(state);
      profile = sim::windowsPath(sim::stateString(state, "profile_dir"));
      delay = sim::stateNumber(state, "profile_delay_ms", 2000);
    }
  }
  sim::journal(call, {{"match", Json::str(started ? "launch" : "launchNotInstalled")}, {"family", Json::str(family)}});
  if (!started || profile.empty()) return 0;
  // The wizard does not wait for Explorer, so the app's start-up delay is spent here.
  sim::sleepMs(delay);
  std::error_code ec;
  std::filesystem::create_directories(tw::pathFromUtf8(profile) / "Default" / "Local Storage", ec);
  return 0;
}
