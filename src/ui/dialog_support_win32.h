// What every native dialog shares: visual styles, DPI awareness, the message font, placement.
// Internal to the dialog layer.
#pragma once

#include <windows.h>

#include <string>

namespace tw::win32ui {

// While alive, the calling thread creates themed (common controls v6) and DPI-aware windows.
// The activation context is made once per process at run time: the program has no manifest.
class ThreadDialogScope {
 public:
  ThreadDialogScope();
  ~ThreadDialogScope();
  ThreadDialogScope(const ThreadDialogScope&) = delete;
  ThreadDialogScope& operator=(const ThreadDialogScope&) = delete;

 private:
  ULONG_PTR cookie_ = 0;
  bool activated_ = false;
  void* oldDpiContext_ = nullptr;
};

// comctl32 loaded (from System32 or the side-by-side store, never elsewhere) with its classes
// registered; false when it could not be loaded.
bool commonControlsReady();
// Whether the version 6 activation context is in use, and where the comctl32 we use lives.
bool visualStylesActive();
std::wstring commonControlsPath();

UINT dpiOf(HWND hwnd);
inline int scaled(int px96, UINT dpi) { return MulDiv(px96, static_cast<int>(dpi), 96); }

// The system's message font at the given DPI; the caller deletes it.
HFONT createMessageFont(UINT dpi);

// Size of `text` as a control shows it (DrawText rules; `format` adds DT_NOPREFIX, DT_WORDBREAK...).
SIZE measureText(HWND hwnd, HFONT font, const std::wstring& text, UINT format, int wrapWidth = 0);

// The window rectangle for a client area of the given size, at the window's DPI.
SIZE windowSizeForClient(HWND hwnd, int clientWidth, int clientHeight);

// The work area of the monitor the user is looking at (the one under the mouse).
RECT workAreaNearCursor();
RECT workAreaOf(HWND hwnd);
void centreIn(HWND hwnd, const RECT& area);

// Raises the window above others and gives it the keyboard focus where the system allows.
void bringToFront(HWND hwnd);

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
