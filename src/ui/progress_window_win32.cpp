// The progress window: a modeless dialog with its own thread and message loop, so that it keeps
// repainting while the thread that reports progress is busy.
#include <windows.h>

#include <commctrl.h>
#include <process.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "base/unique_handle.h"
#include "ui/dialog_support_win32.h"
#include "ui/native_windows_win32.h"
#include "ui/visual_styles_win32.h"

namespace tw {
namespace {

using namespace win32ui;

constexpr int idText = 100, idBar = 101;
constexpr UINT msgSync = WM_APP + 1;   // apply the latest text and value
constexpr UINT msgClose = WM_APP + 2;  // close() from another thread

// Shared by the handle (any thread) and the window's thread. The window's thread reads what
// the handle wrote under the lock; the handle never waits on the window while holding it.
struct ProgressState {
  std::wstring title;
  int rangeMax = 100;

  std::mutex m;
  HWND hwnd = nullptr;  // null once the window is gone
  std::wstring text;
  int value = 0;

  Handle thread;
  Handle ready;  // set once the window is on screen, or could not be made
  std::mutex closing;

  // Window-thread only.
  GdiObject<HFONT> font;
  HWND label = nullptr, bar = nullptr, ok = nullptr;
};

HWND windowOf(ProgressState& s) {
  std::lock_guard lock(s.m);
  return s.hwnd;
}

// Lays the controls out for `dpi`. With `fitWindow` the window takes the size they need; else
// they fill the client area the window already has (the rectangle a DPI change suggested).
void layOut(HWND dlg, ProgressState& s, UINT dpi, bool fitWindow) {
  s.font.reset(createMessageFont(dpi));
  for (HWND c : {s.label, s.ok}) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(s.font.get()), FALSE);

  const int margin = scaled(12, dpi), gap = scaled(8, dpi);
  const SIZE line = measureText(dlg, s.font.get(), L"Ag", DT_SINGLELINE);
  int inner = scaled(380, dpi);
  if (!fitWindow) {
    RECT client;
    GetClientRect(dlg, &client);
    inner = std::max<int>(scaled(100, dpi), client.right - 2 * margin);
  }
  const int buttonWidth =
      std::max<int>(scaled(80, dpi), measureText(dlg, s.font.get(), L"OK", DT_SINGLELINE).cx + 2 * buttonPadding(dpi));
  const int buttonHeight = std::max<int>(scaled(26, dpi), line.cy + scaled(10, dpi));
  int y = margin;
  MoveWindow(s.label, margin, y, inner, line.cy, FALSE);
  y += line.cy + gap;
  MoveWindow(s.bar, margin, y, inner, scaled(18, dpi), FALSE);
  y += scaled(18, dpi) + margin;
  MoveWindow(s.ok, margin + inner - buttonWidth, y, buttonWidth, buttonHeight, FALSE);
  y += buttonHeight + margin;
  finishLayout(dlg, fitWindow, inner + 2 * margin, y);
}

void applyLatest(HWND dlg, ProgressState& s) {
  std::wstring text;
  int value;
  {
    std::lock_guard lock(s.m);
    text = s.text;
    value = s.value;
  }
  SetWindowTextW(s.label, text.c_str());
  SendMessageW(s.bar, PBM_SETPOS, static_cast<WPARAM>(value), 0);
  if (value >= s.rangeMax && !IsWindowEnabled(s.ok)) {
    EnableWindow(s.ok, TRUE);
    SendMessageW(dlg, DM_SETDEFID, IDOK, 0);
  }
}

INT_PTR CALLBACK progressProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* s = dialogState<ProgressState>(dlg, msg, lp);
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowTextW(dlg, s->title.c_str());
      s->label = makeChild(dlg, L"Static", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_ENDELLIPSIS, 0, idText);
      s->bar = makeChild(dlg, PROGRESS_CLASSW, L"", 0, 0, idBar);
      s->ok = makeChild(dlg, L"Button", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_DISABLED, 0, IDOK);
      if (!s->label || !s->bar || !s->ok) return TRUE;  // the caller sees the missing controls and gives up
      SendMessageW(s->bar, PBM_SETRANGE32, 0, s->rangeMax);
      SendMessageW(s->bar, PBM_SETPOS, 0, 0);
      layOutNewBox(dlg, [&](UINT dpi, bool fit) { layOut(dlg, *s, dpi, fit); });
      return TRUE;
    }
    case msgSync:
      applyLatest(dlg, *s);
      return TRUE;
    case WM_COMMAND:
      // Esc (IDCANCEL) does nothing: there is no Cancel. OK closes once the bar is full.
      if (LOWORD(wp) == IDOK && IsWindowEnabled(s->ok)) DestroyWindow(dlg);
      return TRUE;
    case WM_CLOSE:
    case msgClose:
      DestroyWindow(dlg);
      return TRUE;
    case WM_DPICHANGED:
      layOut(dlg, *s, applySuggestedRect(dlg, wp, lp), false);
      return TRUE;
    case WM_DESTROY:
      if (s) {
        std::lock_guard lock(s->m);
        s->hwnd = nullptr;
      }
      PostQuitMessage(0);
      return FALSE;
  }
  return FALSE;
}

unsigned __stdcall progressThread(void* arg) {
  // The thread owns one reference until it ends.
  std::unique_ptr<std::shared_ptr<ProgressState>> owner(static_cast<std::shared_ptr<ProgressState>*>(arg));
  ProgressState& s = **owner;
  {
    ThreadDialogScope scope;
    const auto tmpl = emptyDialogTemplate(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                          WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME);
    HWND dlg = commonControlsReady()
                   ? CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                                reinterpret_cast<const DLGTEMPLATE*>(tmpl.bytes), nullptr,
                                                progressProc, reinterpret_cast<LPARAM>(&s))
                   : nullptr;
    if (dlg && (!s.label || !s.bar || !s.ok)) {
      DestroyWindow(dlg);
      dlg = nullptr;
    }
    if (!dlg) {
      SetEvent(s.ready.get());
      return 0;
    }
    {
      std::lock_guard lock(s.m);
      s.hwnd = dlg;
    }
    ShowWindow(dlg, SW_SHOWNOACTIVATE);
    bringToFront(dlg);
    if (GetForegroundWindow() != dlg) SetActiveWindow(dlg);
    UpdateWindow(dlg);
    SetEvent(s.ready.get());

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      HWND current = windowOf(s);
      if (current && IsDialogMessageW(current, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    s.font.reset();
  }
  return 0;
}

// Hands the latest text and value to the window and waits until it has shown them.
void sync(const std::shared_ptr<ProgressState>& s) {
  HWND hwnd = windowOf(*s);
  if (hwnd) SendMessageTimeoutW(hwnd, msgSync, 0, 0, SMTO_NORMAL, 5000, nullptr);
}

}  // namespace

ProgressHandle openProgressNative(const std::string& title, int maximum) {
  auto s = std::make_shared<ProgressState>();
  s->title = toWide(title);
  s->rangeMax = maximum > 0 ? maximum : 100;
  s->ready.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!s->ready) return ProgressHandle{};
  auto* arg = new std::shared_ptr<ProgressState>(s);
  const uintptr_t t = _beginthreadex(nullptr, 0, progressThread, arg, 0, nullptr);
  if (!t) {
    delete arg;
    return ProgressHandle{};
  }
  s->thread.reset(reinterpret_cast<HANDLE>(t));
  WaitForSingleObject(s->ready.get(), INFINITE);

  ProgressHandle h;
  h.close = [s] {
    std::lock_guard lock(s->closing);
    if (HWND hwnd = windowOf(*s)) PostMessageW(hwnd, msgClose, 0, 0);
    if (GetCurrentThreadId() != GetThreadId(s->thread.get())) WaitForSingleObject(s->thread.get(), INFINITE);
  };
  if (!windowOf(*s)) {
    h.close();  // let the thread end; every operation is a no-op
    return ProgressHandle{};
  }
  h.opened = true;
  h.window = windowOf(*s);
  h.setText = [s](const std::string& text) {
    {
      std::lock_guard lock(s->m);
      if (!s->hwnd) return;
      s->text = toWide(text);
    }
    sync(s);
  };
  h.setValue = [s](int value) {
    {
      std::lock_guard lock(s->m);
      if (!s->hwnd) return;
      s->value = value;
    }
    sync(s);
  };
  return h;
}

}  // namespace tw
