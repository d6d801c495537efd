#include "flow/single_instance.h"

namespace tw {
namespace {
// The Win32 codes, spelt out so that the decision builds and is tested without windows.h.
constexpr unsigned long errorAccessDenied = 5;
constexpr unsigned long errorAlreadyExists = 183;
}  // namespace

bool anotherInstanceHoldsLock(bool gotHandle, unsigned long lastError) {
  // With a handle the last error is only meaningful when it says the name existed: a call that
  // created the mutex need not clear an older error.
  if (gotHandle) return lastError == errorAlreadyExists;
  return lastError == errorAccessDenied;
}

}  // namespace tw
