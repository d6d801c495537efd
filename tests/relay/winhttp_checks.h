// What every test of the Windows transport checks after each case.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "relay/http.h"

namespace tw::testing {

// No handle was closed under a call still running on it, and WinHTTP gave back the context of
// every asynchronous request with its last notification (after a cut, Wine sends it only once
// its own time-out ends the step, so it is waited for).
inline void expectHandlesGivenBackCleanly() {
  EXPECT_EQ(winHttpHandlesClosedInUse(), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (winHttpContextsHeld() != 0 && std::chrono::steady_clock::now() < until) Sleep(20);
  EXPECT_EQ(winHttpContextsHeld(), 0) << "no HANDLE_CLOSING for a request handle";
}

}  // namespace tw::testing
