// Runs a long task on a worker thread while a progress window shows an animated text.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "ui/dialogs.h"

namespace tw {

// Starts a periodic ticker that calls onTick every period from a thread of its own until the
// returned stop function is called (stop returns once no further onTick can happen). onTick
// returns false when its consumer has gone, and the ticker may then stop by itself.
// Tests put a ticker on a virtual clock in its place, so that nothing waits for real.
using StartTicker =
    std::function<std::function<void()>(std::chrono::milliseconds period, std::function<bool()> onTick)>;

// The real ticker, on the steady clock.
StartTicker steadyTicker();

// Opens a progress window (maximum 0) with the text, runs the task on a worker thread, adds one,
// two, three and no full stops to the text every half second, and returns the task's error once
// the window is gone. A window that cannot be opened, or that the user closes, changes nothing
// about the task.
Status runWithProgress(const OpenProgress& open, const std::string& title, const std::string& text,
                       const std::function<Status()>& task);
Status runWithProgress(const OpenProgress& open, const StartTicker& ticker, const std::string& title,
                       const std::string& text, const std::function<Status()>& task);

}  // namespace tw
