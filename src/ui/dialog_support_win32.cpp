#include "ui/dialog_support_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/text.h"
#include "base/win32.h"
#include "ui/text_wrap.h"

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

HMODULE systemLibrary(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

template <class F>
F user32Function(const char* name) {
  // user32 is always loaded by now (it is in the program's import table).
  return systemFunction<F>(L"user32.dll", name);
}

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

std::atomic<void (*)(HWND)> beforeFrontHook{nullptr};
std::atomic<BOOL(WINAPI*)(HWND, int, int)> dpiBehaviorHook{nullptr};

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
    if (auto set = user32Function<BOOL(WINAPI*)()>("SetProcessDPIAware")) set();
  });
}

}  // namespace

ThreadDialogScope::ThreadDialogScope() {
  const Styles& s = styles();
  if (s.context != INVALID_HANDLE_VALUE) activated_ = ActivateActCtx(s.context, &cookie_) != FALSE;
  using SetCtxFn = void*(WINAPI*)(void*);
  if (auto set = user32Function<SetCtxFn>("SetThreadDpiAwarenessContext")) {
    oldDpiContext_ = set(reinterpret_cast<void*>(-4) /* PER_MONITOR_AWARE_V2 */);
    if (!oldDpiContext_) oldDpiContext_ = set(reinterpret_cast<void*>(-3) /* PER_MONITOR_AWARE */);
  } else {
    setProcessDpiAwarenessOnce();
  }
}

ThreadDialogScope::~ThreadDialogScope() {
  using SetCtxFn = void*(WINAPI*)(void*);
  if (oldDpiContext_) {
    if (auto set = user32Function<SetCtxFn>("SetThreadDpiAwarenessContext")) set(oldDpiContext_);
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

UINT dpiOf(HWND hwnd) {
  if (auto get = user32Function<UINT(WINAPI*)(HWND)>("GetDpiForWindow")) {
    const UINT dpi = get(hwnd);
    if (dpi) return dpi;
  }
  const WindowDc dc(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc.get(), LOGPIXELSY) : 96;
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

HFONT createMessageFont(UINT dpi) {
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof(ncm);
  using ForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
  bool got = false;
  if (auto forDpi = user32Function<ForDpiFn>("SystemParametersInfoForDpi"))
    got = forDpi(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0, dpi) != FALSE;
  if (!got) {
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0)) return nullptr;
    // The older call answers for the system DPI.
    const WindowDc dc(nullptr);
    const int sysDpi = dc ? GetDeviceCaps(dc.get(), LOGPIXELSY) : 96;
    if (sysDpi > 0) ncm.lfMessageFont.lfHeight = MulDiv(ncm.lfMessageFont.lfHeight, static_cast<int>(dpi), sysDpi);
  }
  return CreateFontIndirectW(&ncm.lfMessageFont);
}

SIZE measureText(HWND hwnd, HFONT font, const std::wstring& text, UINT format, int wrapWidth) {
  const WindowDc dc(hwnd);
  if (!dc) return SIZE{0, 0};
  HGDIOBJ old = SelectObject(dc.get(), font);
  RECT r{0, 0, wrapWidth > 0 ? wrapWidth : 0x7FFF, 0};
  // An empty text still takes one line.
  const std::wstring shown = text.empty() ? std::wstring(L" ") : text;
  DrawTextW(dc.get(), shown.c_str(), static_cast<int>(shown.size()), &r, format | DT_CALCRECT);
  SelectObject(dc.get(), old);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

std::wstring breakLongRuns(HFONT font, const std::wstring& text, int maxWidth) {
  const MemoryDc owned(CreateCompatibleDC(nullptr));
  if (!owned) return text;
  HDC dc = owned.get();
  HGDIOBJ old = SelectObject(dc, font);
  const TextWidth width = [dc](std::string_view piece) {
    const std::wstring w = toWide(piece);
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &size);
    return static_cast<int>(size.cx);
  };
  std::wstring out = toWide(tw::breakLongRuns(fromWide(text), maxWidth, width));
  SelectObject(dc, old);
  return out;
}

std::wstring messageBoxText(const std::wstring& text) {
  POINT p{0, 0};
  GetCursorPos(&p);
  HMONITOR monitor = MonitorFromPoint(p, MONITOR_DEFAULTTOPRIMARY);
  UINT dpi = dpiOf(nullptr);
  if (const Module shcore{systemLibrary(L"shcore.dll")}) {
    using Fn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    auto get = systemFunction<Fn>(shcore.get(), "GetDpiForMonitor");
    UINT x = 0, y = 0;
    if (get && SUCCEEDED(get(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && y) dpi = y;
  }
  const RECT work = workAreaNearCursor();
  // Room for the icon, the margins and the frame; a comfortable line where the screen allows.
  const int limit = std::max<int>(scaled(120, dpi), std::min<int>(scaled(560, dpi),
                                                                  (work.right - work.left) - scaled(160, dpi)));
  const GdiObject<HFONT> font(createMessageFont(dpi));
  if (!font) return text;
  return breakLongRuns(font.get(), text, limit);
}

SIZE windowSizeForClient(HWND hwnd, int clientWidth, int clientHeight) {
  RECT r{0, 0, clientWidth, clientHeight};
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  using AdjustFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  if (auto adjust = user32Function<AdjustFn>("AdjustWindowRectExForDpi"))
    adjust(&r, style, FALSE, exStyle, dpiOf(hwnd));
  else
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

RECT workAreaNearCursor() {
  POINT p{0, 0};
  GetCursorPos(&p);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  if (GetMonitorInfoW(MonitorFromPoint(p, MONITOR_DEFAULTTOPRIMARY), &mi)) return mi.rcWork;
  RECT r{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return r;
}

RECT workAreaOf(HWND hwnd) {
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi)) return mi.rcWork;
  return workAreaNearCursor();
}

void centreIn(HWND hwnd, const RECT& area) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return;
  const int w = r.right - r.left, h = r.bottom - r.top;
  int x = area.left + (area.right - area.left - w) / 2;
  int y = area.top + (area.bottom - area.top - h) / 2;
  // A box larger than the screen keeps its caption reachable.
  if (x < area.left) x = area.left;
  if (y < area.top) y = area.top;
  SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void bringToFront(HWND hwnd) {
  if (auto hook = beforeFrontHook.load()) hook(hwnd);
  SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  if (SetForegroundWindow(hwnd)) {
    // A window its thread activated before it was the foreground keeps an inactive-looking
    // caption on some systems (Wine): paint it as what it now is.
    SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0);
  } else {
    // The system refuses a background process the foreground; flashing tells the user instead.
    FLASHWINFO fi{sizeof(fi), hwnd, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&fi);
  }
}

void keepOwnDpiLayout(HWND dlg) {
  using Fn = BOOL(WINAPI*)(HWND, int, int);
  // Windows 10 1703 and later; older systems never rescale a dialog.
  static const Fn system = user32Function<Fn>("SetDialogDpiChangeBehavior");
  const Fn set = dpiBehaviorHook.load() ? dpiBehaviorHook.load() : system;
  constexpr int disableAll = 1;  // DDC_DISABLE_ALL
  if (set) set(dlg, disableAll, disableAll);
}

void applySuggestedRect(HWND hwnd, LPARAM lp) {
  const RECT* r = reinterpret_cast<const RECT*>(lp);
  SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void setDialogTestHooks(const DialogTestHooks& hooks) {
  beforeFrontHook = hooks.beforeFront;
  dpiBehaviorHook = hooks.setDialogDpiChangeBehavior;
}

std::wstring literalLabel(const std::wstring& label) {
  std::wstring out;
  out.reserve(label.size() + 2);
  for (wchar_t c : label) {
    out += c;
    if (c == L'&') out += L'&';
  }
  return out;
}

DialogTemplate emptyDialogTemplate(DWORD style, DWORD exStyle) {
  DialogTemplate t;
  DLGTEMPLATE head{};
  head.style = style;
  head.dwExtendedStyle = exStyle;
  head.cdit = 0;
  head.cx = 100;
  head.cy = 50;
  std::memcpy(t.bytes, &head, sizeof(head));
  // Menu, class and title: three empty WORDs follow (the buffer is zeroed).
  return t;
}

}  // namespace tw::win32ui
