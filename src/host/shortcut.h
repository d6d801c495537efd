// The ChatGPT shortcut on the desktop, its icon file, and the logon task that removes the
// shortcut once the app has been uninstalled.
#pragma once

#include <string>

#include "base/error.h"
#include "host/host_deps.h"

namespace tw {

// Writes %APPDATA%\Quillmarsh\chatgpt.ico afresh; its full path, or "" when it cannot be written.
std::string ensureAppIcon(const HostDeps& deps);
void registerCleanupTask(const HostDeps& deps);
Status createDesktopShortcut(const HostDeps& deps);

std::string ensureAppIcon();
void registerCleanupTask();
Status createDesktopShortcut();

}  // namespace tw
