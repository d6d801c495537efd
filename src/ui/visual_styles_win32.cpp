#include "ui/visual_styles_win32.h"

#include <commctrl.h>

#include <mutex>

#include "base/win32.h"

namespace tw::win32ui {
namespace {

// Asks for version 6 of the common controls, as a manifest inside the executable would.
constexpr char commonControlsManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
    "<dependency><dependentAssembly>"
    "<assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
    "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>"
    "</dependentAssembly></dependency>\r\n"
    "</assembly>\r\n";

// The manifest goes to a fresh file of the wizard's own (never an existing one) that lives only while the
// context is made.
HANDLE contextFromTempManifest() {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH) return INVALID_HANDLE_VALUE;
  wchar_t name[64];
  swprintf(name, 64, L"tarnwell-%lu-%lu.manifest", GetCurrentProcessId(), GetTickCount());
  const std::wstring path = std::wstring(dir, n) + name;
  Handle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr));
  if (!f) return INVALID_HANDLE_VALUE;
  DWORD written = 0;
  const DWORD size = sizeof(commonControlsManifest) - 1;
  const bool ok = WriteFile(f.get(), commonControlsManifest, size, &written, nullptr) && written == size;
  f.reset();  // opened for no sharing: closed before the system reads it
  HANDLE ctx = INVALID_HANDLE_VALUE;
  if (ok) {
    ACTCTXW ac{};
    ac.cbSize = sizeof(ac);
    ac.lpSource = path.c_str();
    ctx = CreateActCtxW(&ac);
  }
  DeleteFileW(path.c_str());
  return ctx;
}

// Where the temporary directory cannot be written: shell32 carries a manifest (resource 124)
// that asks for the same common controls.
HANDLE contextFromShell32() {
  wchar_t sys[MAX_PATH];
  const UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return INVALID_HANDLE_VALUE;
  const std::wstring path = std::wstring(sys, n) + L"\\shell32.dll";
  ACTCTXW ac{};
  ac.cbSize = sizeof(ac);
  ac.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  ac.lpSource = path.c_str();
  ac.lpResourceName = MAKEINTRESOURCEW(124);
  return CreateActCtxW(&ac);
}

struct Styles {
  HANDLE context = INVALID_HANDLE_VALUE;
  HMODULE comctl = nullptr;
};

// True when the active context sends comctl32 to the side-by-side version 6 (Windows' own
// DllGetVersion answer is not used: Wine's version 6 reports 5.81).
bool redirectsCommonControls() {
  ACTCTX_SECTION_KEYED_DATA data{};
  data.cbSize = sizeof(data);
  return FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, L"comctl32.dll", &data) !=
         FALSE;
}

void initCommonControls(HMODULE comctl) {
  using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  auto init = systemFunction<InitFn>(comctl, "InitCommonControlsEx");
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES};
  if (init) init(&icc);
}

// Tries each way of making the context and keeps the first that redirects comctl32.
const Styles& styles() {
  static Styles s;
  static std::once_flag once;
  std::call_once(once, [] {
    for (auto make : {contextFromTempManifest, contextFromShell32}) {
      ActivationContext ctx(make());
      if (!ctx) continue;
      ULONG_PTR cookie = 0;
      if (!ActivateActCtx(ctx.get(), &cookie)) continue;
      Module comctl(redirectsCommonControls() ? systemLibrary(L"comctl32.dll") : nullptr);
      if (comctl) initCommonControls(comctl.get());
      DeactivateActCtx(0, cookie);
      if (comctl) {
        // Kept for the life of the process: every dialog thread activates this context.
        s.context = ctx.release();
        s.comctl = comctl.release();
        return;
      }
    }
    // No version 6 to be had: the classic controls still work.
    s.comctl = systemLibrary(L"comctl32.dll");
    if (s.comctl) initCommonControls(s.comctl);
  });
  return s;
}

// Older systems only know a process-wide DPI mode; set it once, the best one offered.
void setProcessDpiAwarenessOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (HMODULE shcore = systemLibrary(L"shcore.dll")) {
      using Fn = HRESULT(WINAPI*)(int);
      auto set = systemFunction<Fn>(shcore, "SetProcessDpiAwareness");
      if (set && SUCCEEDED(set(2 /* PROCESS_PER_MONITOR_DPI_AWARE */))) return;
    }
    if (auto set = systemFunction<BOOL(WINAPI*)()>(L"user32.dll", "SetProcessDPIAware")) set();
  });
}

}  // namespace

ThreadDialogScope::ThreadDialogScope() {
  const Styles& s = styles();
  if (s.context != INVALID_HANDLE_VALUE) activated_ = ActivateActCtx(s.context, &cookie_) != FALSE;
  using SetCtxFn = void*(WINAPI*)(void*);
  if (auto set = systemFunction<SetCtxFn>(L"user32.dll", "SetThreadDpiAwarenessContext")) {
    oldDpiContext_ = set(reinterpret_cast<void*>(-4) /* PER_MONITOR_AWARE_V2 */);
    if (!oldDpiContext_) oldDpiContext_ = set(reinterpret_cast<void*>(-3) /* PER_MONITOR_AWARE */);
  } else {
    setProcessDpiAwarenessOnce();
  }
}

ThreadDialogScope::~ThreadDialogScope() {
  using SetCtxFn = void*(WINAPI*)(void*);
  if (oldDpiContext_) {
    if (auto set = systemFunction<SetCtxFn>(L"user32.dll", "SetThreadDpiAwarenessContext")) set(oldDpiContext_);
  }
  if (activated_) DeactivateActCtx(0, cookie_);
}

bool commonControlsReady() { return styles().comctl != nullptr; }

bool visualStylesActive() { return styles().context != INVALID_HANDLE_VALUE; }

std::wstring commonControlsPath() {
  const Styles& s = styles();
  wchar_t path[MAX_PATH];
  const DWORD n = s.comctl ? GetModuleFileNameW(s.comctl, path, MAX_PATH) : 0;
  return std::wstring(path, n);
}

}  // namespace tw::win32ui
