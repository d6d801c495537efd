// Whether the Codex app is installed or running, and stopping and starting it.
#pragma once

#include <string>

#include "base/error.h"
#include "host/host_deps.h"

namespace tw {

// The family name of the installed package, or the known one when the query gives nothing.
[[nodiscard]] std::string resolvePackageFamily(const HostDeps& deps);
bool isCodexInstalled(const HostDeps& deps);
// Whether a process runs from the app's package folder; a query that fails counts as none.
bool isCodexRunning(const HostDeps& deps);
// Hands "shell:AppsFolder\<family>!App" to Explorer and returns without waiting.
Status launchCodex(const HostDeps& deps);
// Ends every process run from the app's package folder (never another program's process of the
// same name); returns when they are gone or after 15 s at most.
void killCodex(const HostDeps& deps);

}  // namespace tw
