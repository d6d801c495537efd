// The retry rule behind base/file_io.h, shared by its platform halves.
#pragma once

#include <functional>
#include <string>

#include "base/file_io.h"

namespace tw::fileio {

// A failed system call: its error code (Win32 or errno), the operation's name for the message
// and the path the message names. Code 0 is success.
struct Failure {
  unsigned long code = 0;
  const char* op = "";
  std::string path;
  explicit operator bool() const { return code != 0; }
};

// The error the seam chooses for this step, or 0 to run it.
unsigned long injectedFault(const FileStepCall& call);

// Runs `attempt` until it succeeds, fails with an error `transient` does not accept, or
// fileBusyPatience has passed since the first try; pauses grow from 50 ms to 1 s. Returns the
// last failure. `what` ("replace <path>") names the step in the log line written when waiting
// helped.
Failure retryWhileBusy(const std::string& what, const std::function<Failure()>& attempt, const std::function<bool(const Failure&)>& transient);

}  // namespace tw::fileio
