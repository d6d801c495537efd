// Installing the app's MSIX package through PowerShell, and the install task around it.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "host/host_deps.h"

namespace tw {

bool isArm64Host(const HostDeps& deps);
// "ChatGPT-arm64.msix" on ARM64, else "ChatGPT-x64.msix".
std::string packageFileName(const HostDeps& deps);

// The firewall refusal message, filled with the installer's trimmed output.
std::string firewallRefusalMessage(const std::string& output);

// The folder Windows installs new packages into, when it says (see appVolumeQuery).
[[nodiscard]] std::optional<std::string> appVolumeFolder(const HostDeps& deps);

// Installs the package for the current user; the error text says why it was refused.
Status installPackage(const HostDeps& deps, const std::string& packagePath);
// Installs the package; the file stays where it is, for the caller to keep or delete.
Status runInstallTask(const HostDeps& deps, const std::string& packagePath);

}  // namespace tw
