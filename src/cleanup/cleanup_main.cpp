// The logon clean-up: once the app's package is gone for this user, its ChatGPT shortcut goes
// from the Desktop too. Started by the scheduled task at every logon, so it is a GUI-subsystem
// program that never makes a window (a console program would flash one, or keep one open in
// Windows Terminal), uses no C++ library, and ends at once.
#include <windows.h>

#include <shlobj.h>

#include "base/fixed_names.h"
#include "base/image_load_policy.h"
#include "base/package_family.h"
#include "base/win32.h"

namespace {

enum class PackageAnswer { registered, missing, unknown };

// Asked about when the task hands over no family: tasks registered by earlier wizards start the
// program without arguments.
constexpr const wchar_t* fixedPackageFamily = L"OpenAI.Codex_2p2nqsd0c76g0";
constexpr const wchar_t* shortcutName = L"ChatGPT.lnk";

constexpr bool sameText(const char* a, const wchar_t* b) {
  for (; *a || *b; ++a, ++b)
    if (static_cast<wchar_t>(*a) != *b) return false;
  return true;
}
// The names the wizard uses, spelled here as UTF-16 for Win32.
static_assert(sameText(tw::codexPackageFamilyFallback, fixedPackageFamily));
static_assert(tw::isPackageFamilyName(L"OpenAI.Codex_2p2nqsd0c76g0", 26));
static_assert(sameText(tw::desktopShortcutName, shortcutName));

#ifdef TW_CLEANUP_TEST_SEAM
// Wine has no package manager: the test build takes the answer from its environment, either for
// every family ("registered", "missing") or "registered:<family>", which makes that family the
// only one registered.
PackageAnswer askWindows(const wchar_t* family) {
  wchar_t v[128];
  const DWORD n = GetEnvironmentVariableW(L"TW_CLEANUP_PACKAGE_ANSWER", v, 128);
  if (n == 0 || n >= 128) return PackageAnswer::unknown;
  if (lstrcmpW(v, L"registered") == 0) return PackageAnswer::registered;
  if (lstrcmpW(v, L"missing") == 0) return PackageAnswer::missing;
  constexpr int prefix = 11;  // "registered:"
  if (n > prefix && CompareStringOrdinal(v, prefix, L"registered:", prefix, FALSE) == CSTR_EQUAL)
    return lstrcmpW(v + prefix, family) == 0 ? PackageAnswer::registered : PackageAnswer::missing;
  return PackageAnswer::unknown;
}
#else
// Windows 8 and later. Resolved by name: where it is missing (older systems, Wine) the answer is
// unknown, and unknown never counts as missing.
PackageAnswer askWindows(const wchar_t* family) {
  using Fn = LONG(WINAPI*)(PCWSTR, UINT32*, PWSTR*, UINT32*, WCHAR*);
  const auto get = tw::systemFunction<Fn>(L"kernel32.dll", "GetPackagesByPackageFamily");
  if (!get) return PackageAnswer::unknown;
  UINT32 count = 0, length = 0;
  // Asked for the sizes only: a registered package answers "buffer too small" with its count.
  const LONG rc = get(family, &count, nullptr, &length, nullptr);
  if (rc == ERROR_SUCCESS || rc == ERROR_INSUFFICIENT_BUFFER)
    return count > 0 ? PackageAnswer::registered : PackageAnswer::missing;
  return PackageAnswer::unknown;
}
#endif

// Appends src to dst (capacity cap, counting the terminator); false when it does not fit.
bool append(wchar_t* dst, size_t cap, const wchar_t* src) {
  size_t n = static_cast<size_t>(lstrlenW(dst));
  for (; *src; ++src) {
    if (n + 1 >= cap) return false;
    dst[n++] = *src;
  }
  dst[n] = L'\0';
  return true;
}

void removeShortcut() {
  tw::CoTaskMemory<PWSTR> owned;
  // The folder the shortcut was saved in: wherever the user's Desktop is now (moved to another
  // drive, redirected, or backed up by OneDrive), not %USERPROFILE%\Desktop.
  if (FAILED(SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_DONT_VERIFY, nullptr, owned.put())) || !owned) return;
  const wchar_t* desktop = owned.get();
  static wchar_t path[32768];
  path[0] = L'\0';
  // The long-path form, so that a deep Desktop folder is no reason to leave the shortcut.
  const bool unc = desktop[0] == L'\\' && desktop[1] == L'\\';
  const bool drive = desktop[0] && desktop[1] == L':';
  bool fits = true;
  if (unc) {
    fits = append(path, 32768, L"\\\\?\\UNC\\") && append(path, 32768, desktop + 2);
  } else if (drive) {
    fits = append(path, 32768, L"\\\\?\\") && append(path, 32768, desktop);
  } else {
    fits = append(path, 32768, desktop);
  }
  owned.reset();
  if (!fits || !append(path, 32768, L"\\") || !append(path, 32768, shortcutName)) return;
  DeleteFileW(path);  // a shortcut that is not there is the wanted outcome
}

// The family the wizard found, as the task's argument: copied into `family` when the argument has
// the form of one. No argument at all names the fixed family; anything else makes the answer
// unknown, so that a damaged task never costs the user the shortcut.
bool familyFromArguments(const wchar_t* args, wchar_t (&family)[tw::packageFamilyNameMax + 1]) {
  while (*args == L' ' || *args == L'\t') ++args;
  int n = lstrlenW(args);
  while (n > 0 && (args[n - 1] == L' ' || args[n - 1] == L'\t')) --n;
  const wchar_t* from = args;
  if (n == 0) {
    from = fixedPackageFamily;
    n = lstrlenW(from);
  }
  if (!tw::isPackageFamilyName(from, static_cast<size_t>(n))) return false;
  for (int i = 0; i < n; ++i) family[i] = from[i];
  family[n] = L'\0';
  return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR args, int) {
  // No box of any kind, not even when the system would ask about a missing drive.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Never fatal, and the program keeps no log: on a Windows without the policy it runs as before.
  (void)tw::restrictImageLoads();
  wchar_t family[tw::packageFamilyNameMax + 1];
  if (!familyFromArguments(args ? args : L"", family)) return 0;
  if (askWindows(family) == PackageAnswer::missing) removeShortcut();
  return 0;
}
