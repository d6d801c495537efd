#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <vector>

#include "base/fixed_names.h"
#include "base/path.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "host/commands.h"
#include "host/shortcut.h"

namespace tw {

std::string desktopShortcutPath() {
  CoTaskMemory<PWSTR> desktop;
  std::string path;
  // The folder PowerShell's GetFolderPath('Desktop') names: a moved or redirected Desktop too.
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_DONT_VERIFY, nullptr, desktop.put())) && desktop)
    path = joinPath(fromWide(desktop.get()), desktopShortcutName);
  return path;
}

std::string cleanupTaskName() {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
  std::string name;
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned long long> buffer((size + 7) / 8);  // aligned for the TOKEN_USER inside
  LocalMemory<LPWSTR> sid;
  if (size && GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid.put()))
    name = cleanupTaskNamePrefix() + fromWide(sid.get());
  return name;
}

}  // namespace tw
