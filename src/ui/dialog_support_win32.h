// What every native dialog shares: its DPI, the message font, text measures, placement. Internal
// to the dialog layer; the process-wide styles and DPI mode are in visual_styles_win32.h.
#pragma once

#include <windows.h>

#include <string>

namespace tw::win32ui {

UINT dpiOf(HWND hwnd);
inline int scaled(int px96, UINT dpi) { return MulDiv(px96, static_cast<int>(dpi), 96); }

// The system's message font at the given DPI; the caller deletes it.
HFONT createMessageFont(UINT dpi);

// Size of `text` as a control shows it (DrawText rules; `format` adds DT_NOPREFIX, DT_WORDBREAK...).
SIZE measureText(HWND hwnd, HFONT font, const std::wstring& text, UINT format, int wrapWidth = 0);

// `text` with line feeds where a run of it is wider than `maxWidth` in `font` (ui/text_wrap.h).
std::wstring breakLongRuns(HFONT font, const std::wstring& text, int maxWidth);
// The text a message box shows for `text`: no line wider than keeps the box inside the work area
// of the monitor the user is looking at.
std::wstring messageBoxText(const std::wstring& text);

// The window rectangle for a client area of the given size, at the window's DPI.
SIZE windowSizeForClient(HWND hwnd, int clientWidth, int clientHeight);

// The work area of the monitor the user is looking at (the one under the mouse).
RECT workAreaNearCursor();
RECT workAreaOf(HWND hwnd);
void centreIn(HWND hwnd, const RECT& area);

// Raises the window above others and gives it the keyboard focus where the system allows.
// Only a window on screen can take the foreground: call it once the window is shown.
void bringToFront(HWND hwnd);
// True for the message that tells a window it has just been shown. A modal dialog shows itself
// only when its message queue first goes idle, long after WM_INITDIALOG.
inline bool isShownNow(UINT msg, LPARAM lp) {
  return msg == WM_WINDOWPOSCHANGED && (reinterpret_cast<const WINDOWPOS*>(lp)->flags & SWP_SHOWWINDOW);
}

// Posted to a box once, the first time it is on screen (see postOnceShown).
constexpr UINT msgFront = WM_APP + 0x3A1;
// Posts msgFront when `msg` says the window has just been shown and `shown` says it is the first
// time; a box asks for the foreground then, as only a window on screen can take it.
inline void postOnceShown(HWND hwnd, UINT msg, LPARAM lp, bool& shown) {
  if (shown || !isShownNow(msg, lp)) return;
  shown = true;
  PostMessageW(hwnd, msgFront, 0, 0);
}

// The wizard's own dialogs lay themselves out for each DPI; the dialog manager must not rescale them too.
void keepOwnDpiLayout(HWND dlg);
// Moves and sizes the window to the rectangle WM_DPICHANGED suggests; answers the new DPI, the
// one to lay the window out for.
UINT applySuggestedRect(HWND hwnd, WPARAM wp, LPARAM lp);

// What tests observe where Wine shows nothing. Null members leave the product's behaviour.
struct DialogTestHooks {
  void (*beforeFront)(HWND) = nullptr;  // each bringToFront, before it asks for the foreground
  BOOL(WINAPI* setDialogDpiChangeBehavior)(HWND, int, int) = nullptr;  // in place of user32's
};
void setDialogTestHooks(const DialogTestHooks& hooks);

// A button label shown literally: every "&" doubled so that none becomes an accelerator.
std::wstring literalLabel(const std::wstring& label);

// Minimal horizontal room a push button needs around its caption, per side.
inline int buttonPadding(UINT dpi) { return scaled(12, dpi); }

// The wizard's dialogs are built in code: a template without controls whose procedure creates
// them at WM_INITDIALOG (makeChild) and places them for each DPI (finishLayout ends that).

// The dialog's record, kept in DWLP_USER: WM_INITDIALOG's parameter, stored there then and read
// back for every later message (null for the few messages before WM_INITDIALOG).
template <class State>
State* dialogState(HWND dlg, UINT msg, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(dlg, DWLP_USER, lp);
    return reinterpret_cast<State*>(lp);
  }
  return reinterpret_cast<State*>(GetWindowLongPtrW(dlg, DWLP_USER));
}

// A visible child control at a placeholder size, until the layout places it.
HWND makeChild(HWND dlg, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int id);

// The end of every layout: with `fitWindow` the window takes the size that gives it this client
// area (else it keeps the size it has); then it is painted again.
void finishLayout(HWND dlg, bool fitWindow, int clientWidth, int clientHeight);

// The messages every box answers alike: Cancel, Esc and the close box end it with IDCANCEL; moved
// to a monitor of another DPI, it is laid out again in the rectangle Windows suggests (sizing it
// otherwise could move it back across the border). `layOut(dpi, fitWindow)` places it. True when
// `msg` was one of those.
template <class LayOut>
bool endOrRescaleBox(HWND dlg, UINT msg, WPARAM wp, LPARAM lp, LayOut layOut) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wp) != IDCANCEL) return false;
      [[fallthrough]];
    case WM_CLOSE:  // also what Esc in a multi-line edit control sends
      EndDialog(dlg, IDCANCEL);
      return true;
    case WM_DPICHANGED:
      layOut(applySuggestedRect(dlg, wp, lp), false);
      return true;
  }
  return false;
}

// A new box's first layout: its own (the dialog manager must not rescale it as well) at its DPI,
// at the size it needs, centred where the user is looking. `layOut(dpi, fitWindow)` places it.
template <class LayOut>
void layOutNewBox(HWND dlg, LayOut layOut) {
  keepOwnDpiLayout(dlg);
  layOut(dpiOf(dlg), true);
  centreIn(dlg, workAreaNearCursor());
}

// Shows a modal box (caption, system menu, no owner) on the calling thread, themed and DPI-aware;
// `state` reaches `proc` as WM_INITDIALOG's parameter. What EndDialog was given, or -1.
INT_PTR runModalDialog(DLGPROC proc, void* state, DWORD exStyle);

// An in-memory dialog template without controls; the dialog procedure creates and places them.
struct DialogTemplate {
  alignas(4) unsigned char bytes[64] = {};
};
DialogTemplate emptyDialogTemplate(DWORD style, DWORD exStyle);

}  // namespace tw::win32ui
