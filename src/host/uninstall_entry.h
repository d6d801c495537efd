// The wizard's one entry in Settings → Apps (Programs and Features): a per-user key under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall, written by every run that configured
// the app, so that a user finds 卸载 and 修改 where every other program has them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

namespace tw {

// One fixed name: a later run finds and replaces the same entry.
inline constexpr const char* uninstallKeyName = "Quillmarsh-Tarnwell";
inline constexpr const char* uninstallKeyParent = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Shown in the list: what it is, and that removing it leaves the ChatGPT app alone.
inline constexpr const char* uninstallDisplayName = "Tarnwell：ChatGPT 中转站接入配置（不是 ChatGPT 应用本身）";
inline constexpr const char* wizardCopyName = "Tarnwell.exe";

struct UninstallEntryFacts {
  std::string programPath;  // the wizard's copy in the program folder
  std::string folder;       // that folder
  std::string version, publisher, dashboardUrl;
  std::string installDate;  // yyyyMMdd, local time
  uint64_t folderBytes = 0;
};

struct RegistryValue {
  std::string name;
  std::variant<std::string, uint32_t> data;  // REG_SZ or REG_DWORD
};

// Every value of the entry, in the order written.
std::vector<RegistryValue> uninstallEntryValues(const UninstallEntryFacts& facts);

#ifdef _WIN32
// Creates or updates the entry with exactly these values.
Status writeUninstallEntry(const std::vector<RegistryValue>& values);
// None also when there was no entry.
Status deleteUninstallEntry();
bool uninstallEntryExists();
#endif

}  // namespace tw
