// The exit status of an unattended run, for the management tool that started it. MSI's numbers
// where one fits, so that deployment tools read them without a table of their own; Win32 error
// numbers otherwise.
#pragma once

namespace tw::exit_code {

inline constexpr int success = 0;
inline constexpr int badArguments = 87;     // ERROR_INVALID_PARAMETER
inline constexpr int cancelled = 1602;      // ERROR_INSTALL_USEREXIT
inline constexpr int fatal = 1603;          // ERROR_INSTALL_FAILURE: a fault with no better code
inline constexpr int alreadyRunning = 1618; // ERROR_INSTALL_ALREADY_RUNNING

}  // namespace tw::exit_code
