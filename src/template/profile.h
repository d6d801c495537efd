// Where the Codex app keeps its browser-style profile, and waiting for the app to create it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "template/clock.h"

namespace tw {

// %APPDATA%\Codex\web\Codex, then the packaged app's redirected copy under %LOCALAPPDATA%;
// built afresh from the environment at every call; UTF-8.
std::vector<std::string> codexProfileCandidates();

// The first candidate that exists (any kind of entry), else the first candidate.
std::string codexProfileDir();

// True once "Default\Local Storage" exists inside a candidate; looks at once, then about once a
// second until the limit has passed. Logs where it found the profile, or every place it looked.
[[nodiscard]] bool waitForCodexProfile(std::chrono::milliseconds limit);
[[nodiscard]] bool waitForCodexProfile(std::chrono::milliseconds limit, const WaitClock& clock);

}  // namespace tw
