// After a fresh installation: start the app once so that it creates its profile, stop it, and
// seed the profile with the Chinese-interface template. Its outcome reaches only the debug log.
#pragma once

#include <chrono>
#include <functional>

#include "base/error.h"
#include "template/clock.h"

namespace tw {

inline constexpr std::chrono::seconds firstLaunchProfileLimit{90};

struct FirstLaunchSteps {
  std::function<void()> killCodex;
  std::function<Status()> launchCodex;
  std::function<bool(std::chrono::milliseconds)> waitForProfile;  // waitForCodexProfile
  std::function<Status()> inject;                                  // injectChineseTemplate
  std::function<Status()> verify;                                  // verifyChineseTemplate
  SleepFor sleep;
};

// The real profile wait, injection, check and pauses around the given stop and start.
FirstLaunchSteps firstLaunchSteps(std::function<void()> killCodex, std::function<Status()> launchCodex);

// Always ends normally: every outcome is logged and the wizard goes on.
void runFirstLaunchTask(const FirstLaunchSteps& steps);
void runFirstLaunchTask(const std::function<void()>& killCodex, const std::function<Status()>& launchCodex);

}  // namespace tw
