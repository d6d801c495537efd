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

// The wizard's own dialogs lay themselves out for each DPI; the dialog manager must not rescale them too.
void keepOwnDpiLayout(HWND dlg);
// Moves and sizes the window to the rectangle WM_DPICHANGED suggests.
void applySuggestedRect(HWND hwnd, LPARAM lp);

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

// An in-memory dialog template without controls; the dialog procedure creates and places them.
struct DialogTemplate {
  alignas(4) unsigned char bytes[64] = {};
};
DialogTemplate emptyDialogTemplate(DWORD style, DWORD exStyle);

}  // namespace tw::win32ui
