// The ChatGPT shortcut on the desktop, its icon file, and the logon task that removes the
// shortcut once the app has been uninstalled.
#pragma once

#include <string>

#include "base/error.h"
#include "host/host_deps.h"

namespace tw {

// Writes %APPDATA%\Quillmarsh\chatgpt.ico afresh; its full path, or "" when it cannot be written.
[[nodiscard]] std::string ensureAppIcon(const HostDeps& deps);
// Writes the clean-up program into %LOCALAPPDATA%\Programs\Quillmarsh unless the same bytes are
// already there; its full path, or "" when it cannot be put there (the reason is logged).
[[nodiscard]] std::string ensureCleanupProgram(const HostDeps& deps);
// Puts the program in place and registers this user's logon task that starts it, handing it the
// package family the wizard found (the task is not registered when that is no family name).
void registerCleanupTask(const HostDeps& deps, const std::string& family);
Status createDesktopShortcut(const HostDeps& deps);
// Unregisters this user's logon task (none registered is no error); the error carries the
// scheduler's own words.
Status removeCleanupTask(const HostDeps& deps);

#ifdef _WIN32
// Where the shortcut script saves ChatGPT.lnk: the user's Desktop wherever it is now; "" when
// the system cannot say.
std::string desktopShortcutPath();
// This user's logon task's full name (the prefix and the account's SID); "" when unknown.
std::string cleanupTaskName();
#endif

}  // namespace tw
