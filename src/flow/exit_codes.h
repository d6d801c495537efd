// The exit status of an unattended run, for the management tool that started it. MSI's numbers
// where one fits, so that deployment tools read them without a table of their own; Win32 error
// numbers otherwise, and the installer's own HRESULT when it gave one. The README's table maps
// each to the response a winget manifest declares for it.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"

namespace tw::exit_code {

inline constexpr int success = 0;
inline constexpr int diskFull = 112;          // ERROR_DISK_FULL
inline constexpr int badArguments = 87;       // ERROR_INVALID_PARAMETER: a bad switch, no key, a malformed key
inline constexpr int noNetwork = 1231;        // ERROR_NETWORK_UNREACHABLE: the relay or the download could not be reached
inline constexpr int keyRefused = 1326;       // ERROR_LOGON_FAILURE: the relay refused the key
inline constexpr int cancelled = 1602;        // ERROR_INSTALL_USEREXIT
inline constexpr int fatal = 1603;            // ERROR_INSTALL_FAILURE: a fault with no better code
inline constexpr int alreadyRunning = 1618;   // ERROR_INSTALL_ALREADY_RUNNING: another Tarnwell runs
inline constexpr int keyFileKept = 80;        // ERROR_FILE_EXISTS: finished, but /deletekeyfile could not delete the key file
inline constexpr int appInUse = 15618;        // ERROR_PACKAGES_IN_USE: ChatGPT runs and /closeapps was not given
// HRESULT_FROM_WIN32(ERROR_INSTALL_FIREWALL_SERVICE_NOT_RUNNING), as Add-AppxPackage reports it:
// the same code whether the wizard's own check or the installer found the service stopped.
inline constexpr int firewallServiceNotRunning = static_cast<int>(0x80073D0Au);

// The installer's HRESULT in its text (Add-AppxPackage's "部署失败，HRESULT: 0x80073CF3",
// "Deployment failed with HRESULT: 0x80073CF3"), found as host/deployment_errors.h finds it for
// the remedy, as the 32-bit value an exit status carries; never 0.
[[nodiscard]] std::optional<int> hresultIn(std::string_view text);

// Whether the error, or an error it wraps, is a full disk.
bool isDiskFull(const Error& e);

// The code a failed step ends an unattended run with.
int forWriteFailure(const Error& e);     // the configuration
int forDownloadFailure(const Error& e);  // the package download
int forInstallFailure(const Error& e);   // the package installation

}  // namespace tw::exit_code
