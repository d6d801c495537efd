#include <windows.h>

#include "base/file_io.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "host/uninstall_entry.h"

namespace tw {
namespace {

std::wstring keyPath() { return toWide(std::string(uninstallKeyParent) + "\\" + uninstallKeyName); }

Error registryError(const char* operation, LSTATUS code) {
  return osError(operation, "HKCU\\" + std::string(uninstallKeyParent) + "\\" + uninstallKeyName,
                 static_cast<unsigned long>(code));
}

}  // namespace

Status writeUninstallEntry(const std::vector<RegistryValue>& values) {
  RegistryKey key;
  if (LSTATUS r = RegCreateKeyExW(HKEY_CURRENT_USER, keyPath().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE, nullptr, key.put(), nullptr);
      r != ERROR_SUCCESS)
    return registryError("create", r);
  Status result = ok;
  for (const RegistryValue& v : values) {
    const std::wstring name = toWide(v.name);
    LSTATUS r;
    if (const auto* text = std::get_if<std::string>(&v.data)) {
      const std::wstring wide = toWide(*text);
      // REG_SZ data counts its terminating null.
      r = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                         static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    } else {
      const DWORD number = std::get<uint32_t>(v.data);
      r = RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    }
    if (r != ERROR_SUCCESS) {
      result = registryError(("set " + v.name + " in").c_str(), r);
      break;
    }
  }
  return result;
}

Status deleteUninstallEntry() {
  const LSTATUS r = RegDeleteKeyW(HKEY_CURRENT_USER, keyPath().c_str());
  if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) return ok;
  return registryError("delete", r);
}

bool uninstallEntryExists() {
  RegistryKey key;
  return RegOpenKeyExW(HKEY_CURRENT_USER, keyPath().c_str(), 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS;
}

}  // namespace tw
