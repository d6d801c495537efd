#pragma once

#include <string>
#include <vector>

#include "flow/operations.h"
#include "flow/uninstall.h"

namespace tw {

// The uninstall's operations as the real program runs them; the dialogs, the progress window and
// the single-instance lock are the wizard's own (windowsOperations()).
UninstallOperations windowsUninstallOperations(const Operations& wizard);

// The switch that starts a copy of the wizard in the temporary folder as the remover of the
// program folder: "<switch> <process id> <folder>". Not for people; the usage text leaves it out.
inline constexpr const char* removeFolderSwitch = "/tarnwell-remove-folder";
// That copy's work: waits for the process to end, then deletes the folder's files and the folder.
// Refuses any folder but this user's program folder. The exit status is 0 when the folder is gone.
int removeFolderAfterExit(const std::vector<std::string>& args);

// Copies of the wizard that such removals left in the temporary folder (a running program cannot
// delete its own file): the next run deletes them.
void removeUninstallLeftovers();

}  // namespace tw
