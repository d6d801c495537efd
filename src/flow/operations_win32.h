#pragma once

#include <string>

#include "flow/command_line.h"
#include "flow/operations.h"
#include "host/host_deps.h"

namespace tw {
// The wizard's operations as the real program runs them. The firewall repair runs against
// `host` (tests give it their own runners) and asks for elevation on behalf of the progress
// window open at the time. A run nobody watches gets the unattended dialog layer, and under
// /quiet no consent prompt either: the repair that needs one fails instead.
Operations windowsOperations(const HostDeps& host = systemHostDeps(), Presence presence = Presence::interactive);
}  // namespace tw
