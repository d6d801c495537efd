// The diagnostic log for support staff: one line per note, from any thread, one writer at a time.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// "[HH:MM:SS.mmm] message\n"; the milliseconds are cut, never rounded, by the caller.
std::string formatLogLine(int hour, int minute, int second, int millisecond, std::string_view message);

// Fixed once before main runs (the temporary directory joined with the log's file name), UTF-8;
// empty when the system reports no temporary directory.
const std::string& debugLogPath();
// For tests only: point the log elsewhere (empty disables it).
void setDebugLogPath(const std::string& path);
// The platform's temporary directory joined with the log's file name, or empty; asked once.
std::string systemDebugLogPath();

// Appends one line; never reports a failure.
void debugLog(std::string_view message);
// The platform half of debugLog: opens the file, appends the stamped line and closes it again,
// so that a second instance may delete the file in between. Called by one thread at a time.
void appendLogLine(const std::string& path, std::string_view message);
// Removes the previous run's log; any failure is ignored.
void deleteDebugLog();

}  // namespace tw
