// Time as the template code sees it, so that tests can run its waits and pauses on a virtual clock.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tw {

using SleepFor = std::function<void(std::chrono::milliseconds)>;

struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  SleepFor sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
};

inline SleepFor realSleep() { return WaitClock{}.sleep; }

}  // namespace tw
