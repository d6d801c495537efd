// The install stage's answers to what Windows says: room for the download, a package that
// cannot run here, and the refusals the wizard may act on (stop the app and try again, count a
// version Windows says is registered as installed, repair the firewall service, fetch a damaged download once more).
#pragma once

#include <optional>
#include <string>

#include "flow/operations.h"

namespace tw {

// Downloads the package after checking the room it needs. `shortage` receives the sentence
// when the disks are too full; the download then writes nothing.
Status downloadWithRoomCheck(const Operations& op, const std::string& url, const std::string& packagePath,
                             const std::string& tempFolder, std::optional<std::string>& shortage);

// Why the package's manifest rules this machine out; nothing when it fits or cannot be read.
std::optional<std::string> packageUnfitForMachine(const Operations& op, const std::string& packagePath);

// Installs behind the progress window, acting on the installer's answer, and removes a
// downloaded package afterwards (the user's own package beside the wizard stays).
Status installWithRemedies(const Operations& op, const std::string& packagePath, bool local);

// The install error asks for the package to be fetched once more.
bool wantsFreshDownload(const Error& installError);

}  // namespace tw
