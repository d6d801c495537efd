// Set-ups in which MSIX apps fail: the built-in Administrator, UAC switched off, and a
// stopped Windows Firewall service (repaired directly, then elevated).
#pragma once

#include <string>

#include "base/error.h"
#include "host/host_deps.h"

namespace tw {

extern const char* const administratorWarning;
extern const char* const uacWarning;
extern const char* const firewallError;

// The Administrator warning, the UAC warning, or "" when neither applies.
std::string msixEnvironmentWarning(const HostDeps& deps);
bool firewallServiceRunning(const HostDeps& deps);
// None when the service runs at the end, else the firewall error.
Status ensureFirewallServiceRunning(const HostDeps& deps);

}  // namespace tw
