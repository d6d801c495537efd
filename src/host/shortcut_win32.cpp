#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <vector>

#include "base/fixed_names.h"
#include "base/path.h"
#include "base/text.h"
#include "host/commands.h"
#include "host/shortcut.h"

namespace tw {

std::string desktopShortcutPath() {
  PWSTR desktop = nullptr;
  std::string path;
  // The folder PowerShell's GetFolderPath('Desktop') names: a moved or redirected Desktop too.
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_DONT_VERIFY, nullptr, &desktop)) && desktop)
    path = joinPath(fromWide(desktop), desktopShortcutName);
  CoTaskMemFree(desktop);
  return path;
}

std::string cleanupTaskName() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::string name;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned long long> buffer((size + 7) / 8);  // aligned for the TOKEN_USER inside
  LPWSTR sid = nullptr;
  if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    name = cleanupTaskNamePrefix() + fromWide(sid);
    LocalFree(sid);
  }
  CloseHandle(token);
  return name;
}

}  // namespace tw
