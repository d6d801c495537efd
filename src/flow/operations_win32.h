#pragma once

#include <string>

#include "flow/operations.h"
#include "host/host_deps.h"

namespace tw {
// The wizard's operations as the real program runs them. The firewall repair runs against
// `host` (tests give it their own runners) and asks for elevation on behalf of the progress
// window open at the time.
Operations windowsOperations(const HostDeps& host = systemHostDeps());
}  // namespace tw
