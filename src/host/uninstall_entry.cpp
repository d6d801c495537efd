#include "host/uninstall_entry.h"

#include <algorithm>

namespace tw {

std::vector<RegistryValue> uninstallEntryValues(const UninstallEntryFacts& f) {
  const std::string quoted = "\"" + f.programPath + "\"";
  // EstimatedSize is in KiB; Windows shows nothing without it. A DWORD of KiB holds 4 TiB.
  const uint64_t kib = std::min<uint64_t>((f.folderBytes + 1023) / 1024, 0xFFFFFFFFu);
  return {
      {"DisplayName", std::string(uninstallDisplayName)},
      {"DisplayVersion", f.version},
      {"Publisher", f.publisher},
      {"DisplayIcon", quoted + ",0"},
      {"UninstallString", quoted + " /uninstall"},
      {"QuietUninstallString", quoted + " /uninstall /quiet"},
      // 修改 runs the wizard again: that is how a user changes the key or the relay.
      {"ModifyPath", quoted},
      {"InstallLocation", f.folder},
      {"EstimatedSize", static_cast<uint32_t>(kib)},
      {"InstallDate", f.installDate},
      // Without NoRepair = 1 the list would offer 修复, which the wizard has no meaning for.
      {"NoRepair", uint32_t{1}},
      {"URLInfoAbout", f.dashboardUrl},
  };
}

}  // namespace tw
