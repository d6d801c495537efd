// Whether the Codex app is installed or running, and stopping and starting it.
#pragma once

#include <string>

#include "base/error.h"
#include "host/host_deps.h"

namespace tw {

// The family name of the installed package, or the known one when the query gives nothing.
[[nodiscard]] std::string resolvePackageFamily(const HostDeps& deps);
bool isCodexInstalled(const HostDeps& deps);
// A plain substring search of the lower-cased process list for codex.exe or chatgpt.exe.
bool isCodexRunning(const HostDeps& deps);
// Hands "shell:AppsFolder\<family>!App" to Explorer and returns without waiting.
Status launchCodex(const HostDeps& deps);
// Ends every process of the app; returns when they are gone or after 15 s at most.
void killCodex(const HostDeps& deps);

}  // namespace tw
