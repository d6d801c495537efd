// What is looked at before the package is fetched and installed: room on the disks, and
// whether the package's manifest allows this Windows and this processor at all. A refusal
// found here costs the user seconds; the same refusal from the installer costs the download.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tw {

struct DiskSpace {
  std::string volume;  // the drive's root as Windows names it, e.g. "C:\"
  int64_t freeBytes = 0;
};

struct WindowsVersion {
  uint32_t major = 0, minor = 0, build = 0;
};

struct PackageRequirements {
  std::string architecture;  // Identity's ProcessorArchitecture; "" when absent
  std::vector<std::pair<std::string, std::string>> families;  // TargetDeviceFamily Name, MinVersion
};

// AppxManifest.xml from an MSIX lying in memory.
[[nodiscard]] Result<std::string> readPackageManifest(std::span<const unsigned char> msix);
[[nodiscard]] Result<PackageRequirements> parsePackageManifest(std::string_view xml);

// A sentence for the user when the package cannot be installed here; nothing when it fits or
// the manifest says too little to tell.
std::optional<std::string> packageUnfitReason(const PackageRequirements& needs, const WindowsVersion& running,
                                              bool arm64Host);

// A sentence with what is needed and what is free when the rest of a download of `size` bytes
// (`onDisk` of them are there from an earlier run) into the temporary folder's drive, plus an
// install of about the same size on the drive Windows installs apps to, does not fit; nothing
// when it fits. A drive whose figure is unknown is not checked.
std::optional<std::string> spaceShortage(int64_t size, int64_t onDisk, const std::optional<DiskSpace>& temp,
                                         const std::optional<DiskSpace>& install);

}  // namespace tw
