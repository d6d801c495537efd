#include "ui/dialog_support_win32.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/text.h"
#include "base/win32.h"
#include "ui/text_wrap.h"
#include "ui/visual_styles_win32.h"

namespace tw::win32ui {
namespace {

template <class F>
F user32Function(const char* name) {
  // user32 is always loaded by now (it is in the program's import table).
  return systemFunction<F>(L"user32.dll", name);
}

std::atomic<void (*)(HWND)> beforeFrontHook{nullptr};
std::atomic<BOOL(WINAPI*)(HWND, int, int)> dpiBehaviorHook{nullptr};

}  // namespace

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

UINT applySuggestedRect(HWND hwnd, WPARAM wp, LPARAM lp) {
  const RECT* r = reinterpret_cast<const RECT*>(lp);
  SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  return HIWORD(wp);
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

HWND makeChild(HWND dlg, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int id) {
  return CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, dlg,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

void finishLayout(HWND dlg, bool fitWindow, int clientWidth, int clientHeight) {
  if (fitWindow) {
    const SIZE outer = windowSizeForClient(dlg, clientWidth, clientHeight);
    SetWindowPos(dlg, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(dlg, nullptr, TRUE);
}

INT_PTR runModalDialog(DLGPROC proc, void* state, DWORD exStyle) {
  ThreadDialogScope scope;
  const auto tmpl = emptyDialogTemplate(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFOREGROUND, exStyle);
  return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(tmpl.bytes), nullptr,
                                 proc, reinterpret_cast<LPARAM>(state));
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
