#include "template/first_launch.h"

#include "base/log.h"
#include "template/inject.h"
#include "template/profile.h"

namespace tw {

using std::chrono::seconds;

FirstLaunchSteps firstLaunchSteps(std::function<void()> killCodex, std::function<Status()> launchCodex) {
  return FirstLaunchSteps{std::move(killCodex),
                          std::move(launchCodex),
                          [](std::chrono::milliseconds limit) { return waitForCodexProfile(limit); },
                          injectChineseTemplate,
                          verifyChineseTemplate,
                          realSleep()};
}

void runFirstLaunchTask(const std::function<void()>& killCodex, const std::function<Status()>& launchCodex) {
  runFirstLaunchTask(firstLaunchSteps(killCodex, launchCodex));
}

void runFirstLaunchTask(const FirstLaunchSteps& s) {
  debugLog("首次启动 Codex 以生成 profile");
  s.killCodex();
  s.sleep(seconds(1));
  if (auto err = s.launchCodex(); err.failed()) {
    debugLog("首次启动 Codex 失败：" + err->message);
    return;
  }
  if (s.waitForProfile(firstLaunchProfileLimit))
    debugLog("profile 已生成");
  else
    debugLog("等待 profile 生成超时（90s），仍尝试注入");
  // The app keeps writing its profile for a moment after it appears; let it settle, then stop it
  // and give its processes time to release their files.
  s.sleep(seconds(3));
  s.killCodex();
  s.sleep(seconds(2));
  debugLog("开始注入中文模板");
  if (auto err = s.inject(); err.failed()) {
    debugLog("注入中文模板失败：" + err->message);
    return;
  }
  if (auto err = s.verify(); err.failed())
    debugLog("中文模板注入后校验未通过：" + err->message);
  else
    debugLog("中文模板注入完成并已校验");
}

}  // namespace tw
