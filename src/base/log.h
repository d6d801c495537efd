// The diagnostic log for support staff: one line per note, from any thread, one writer at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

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

// A second file that receives every line too, for a management tool to collect. Opened once, by
// the run that holds the single-instance lock (so that a second run never empties the copy the
// first is writing), replacing a file already there; the error says why it cannot be written.
// Written by a thread of its own in the order of the lines: a copy on a share that hangs holds up
// that thread only, never a thread that logs. Opened and closed on the main thread.
Status openDebugLogCopy(const std::string& path);
// Writes what is still queued, waiting at most `patience` for a hung copy, and closes it; later
// lines go to the log only.
void closeDebugLogCopy(std::chrono::milliseconds patience = std::chrono::seconds(10));

// Appends one line (to the copy too); never reports a failure.
void debugLog(std::string_view message);
// A note from before the run's log begins (the start-up comes ahead of the old log's deletion):
// kept, and written right after the next line, so that the run's log still opens with its own
// first line.
void debugLogAfterNextLine(std::string message);
// Removes the previous run's log; any failure is ignored.
void deleteDebugLog();

// The platform half of debugLog: the message stamped with the local time, and one append that
// opens the file and closes it again, so that a second instance may delete the file in between.
// Called by one thread at a time.
std::string stampLogLine(std::string_view message);
void appendLogLine(const std::string& path, const std::string& line);
// Removes a file; any failure is ignored.
void removeLogFile(const std::string& path);
// The copy's file, open for the whole run: created, or emptied when it is there.
struct LogCopyFile;
using LogCopyHandle = std::unique_ptr<LogCopyFile, void (*)(LogCopyFile*)>;
[[nodiscard]] Result<LogCopyHandle> openLogCopyFile(const std::string& path);
// Writes all of `bytes`; a failure is ignored.
void writeLogCopyFile(LogCopyFile& file, const std::string& bytes);

}  // namespace tw
