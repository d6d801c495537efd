// Message boxes with the wizard's own button captions, and the wiring of the native Dialogs record.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "ui/dialog_support_win32.h"
#include "ui/native_dialogs_win32.h"
#include "ui/native_windows_win32.h"
#include "ui/visual_styles_win32.h"

namespace tw {
namespace {

using namespace win32ui;

// What the hook needs to finish the box this thread is about to show.
struct BoxFinish {
  std::optional<std::wstring> okLabel, cancelLabel;
  HWND box = nullptr;
  WNDPROC originalProc = nullptr;
  bool shown = false;
};
thread_local BoxFinish* pendingBox = nullptr;

bool hasClass(HWND hwnd, const wchar_t* name) {
  wchar_t cls[64];
  if (!GetClassNameW(hwnd, cls, 64)) return false;
  // Version 6 classes may carry their assembly's version in front of the name.
  const wchar_t* bare = wcsrchr(cls, L'!');
  return _wcsicmp(bare ? bare + 1 : cls, name) == 0;
}

std::vector<HWND> children(HWND parent) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

RECT rectInParent(HWND child, HWND parent) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Replaces the captions, keeps "&" literal, and widens the buttons (and the box, when the row no
// longer fits) so that no label is cut; then centres the box again.
void finishBox(HWND box, const BoxFinish& f) {
  std::vector<HWND> buttons;
  for (HWND c : children(box)) {
    if (hasClass(c, L"Button")) {
      // The box is not shown yet, so ask for the style rather than IsWindowVisible.
      if (GetWindowLongPtrW(c, GWL_STYLE) & WS_VISIBLE) buttons.push_back(c);
    } else if (hasClass(c, L"Static")) {
      const LONG_PTR style = GetWindowLongPtrW(c, GWL_STYLE);
      if ((style & SS_TYPEMASK) != SS_ICON) SetWindowLongPtrW(c, GWL_STYLE, style | SS_NOPREFIX);
    }
  }
  std::sort(buttons.begin(), buttons.end(),
            [box](HWND a, HWND b) { return rectInParent(a, box).left < rectInParent(b, box).left; });
  for (HWND b : buttons) {
    const int id = GetDlgCtrlID(b);
    if (f.okLabel && (id == IDOK || buttons.size() == 1)) SetWindowTextW(b, literalLabel(*f.okLabel).c_str());
    else if (f.cancelLabel && id == IDCANCEL) SetWindowTextW(b, literalLabel(*f.cancelLabel).c_str());
  }
  if (buttons.empty()) return;

  const UINT dpi = dpiOf(box);
  int width = 0, gap = scaled(6, dpi);
  for (size_t i = 0; i < buttons.size(); ++i) {
    HWND b = buttons[i];
    const int len = GetWindowTextLengthW(b);
    std::wstring text(static_cast<size_t>(len) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(b, text.data(), len + 1)));
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(b, WM_GETFONT, 0, 0));
    const SIZE need = measureText(b, font, text, DT_SINGLELINE);
    const RECT r = rectInParent(b, box);
    width = std::max({width, static_cast<int>(r.right - r.left), static_cast<int>(need.cx + 2 * buttonPadding(dpi))});
    if (i > 0) gap = std::max<int>(gap, r.left - rectInParent(buttons[i - 1], box).right);
  }
  RECT client;
  GetClientRect(box, &client);
  const RECT first = rectInParent(buttons.front(), box), last = rectInParent(buttons.back(), box);
  const int leftMargin = first.left, rightMargin = client.right - last.right;
  const bool rightAligned = rightMargin + scaled(4, dpi) < leftMargin;
  const int edge = std::max(scaled(10, dpi), std::min(leftMargin, rightMargin));
  const int n = static_cast<int>(buttons.size());
  const int row = n * width + (n - 1) * gap;
  int clientWidth = client.right;
  if (row + 2 * edge > clientWidth) {
    clientWidth = row + 2 * edge;
    RECT wr;
    GetWindowRect(box, &wr);
    SetWindowPos(box, nullptr, 0, 0, (wr.right - wr.left) + (clientWidth - client.right), wr.bottom - wr.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  int x = rightAligned ? clientWidth - std::max(edge, rightMargin) - row : (clientWidth - row) / 2;
  for (HWND b : buttons) {
    const RECT r = rectInParent(b, box);
    SetWindowPos(b, nullptr, x, r.top, width, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    x += width + gap;
  }
  centreIn(box, workAreaOf(box));
}

constexpr wchar_t finishProp[] = L"Tarnwell.BoxFinish";

LRESULT CALLBACK boxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* f = static_cast<BoxFinish*>(GetPropW(hwnd, finishProp));
  const WNDPROC original = f ? f->originalProc : nullptr;
  if (!original) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_INITDIALOG) {
    const LRESULT r = CallWindowProcW(original, hwnd, msg, wp, lp);
    finishBox(hwnd, *f);
    return r;
  }
  // The system's own foreground request (MB_SETFOREGROUND) came while the box was hidden.
  postOnceShown(hwnd, msg, lp, f->shown);
  if (msg == msgFront) {
    bringToFront(hwnd);
    return 0;
  }
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    RemovePropW(hwnd, finishProp);
    f->originalProc = nullptr;
    return CallWindowProcW(original, hwnd, msg, wp, lp);
  }
  return CallWindowProcW(original, hwnd, msg, wp, lp);
}

// Catches the box as it is created, before it lays itself out, and subclasses it.
LRESULT CALLBACK cbtHook(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_CREATEWND && pendingBox && !pendingBox->box) {
    HWND hwnd = reinterpret_cast<HWND>(wp);
    const auto* cs = reinterpret_cast<CBT_CREATEWNDW*>(lp)->lpcs;
    if (!(cs->style & WS_CHILD) && hasClass(hwnd, L"#32770")) {
      pendingBox->box = hwnd;
      SetPropW(hwnd, finishProp, pendingBox);
      pendingBox->originalProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(boxProc)));
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

UINT iconFlag(DialogIcon icon) {
  switch (icon) {
    case DialogIcon::error: return MB_ICONERROR;
    case DialogIcon::warning: return MB_ICONWARNING;
    case DialogIcon::information: return MB_ICONINFORMATION;
  }
  return MB_ICONINFORMATION;
}

int messageBox(const std::string& title, const std::string& text, UINT buttons, DialogIcon icon,
               std::optional<std::wstring> okLabel, std::optional<std::wstring> cancelLabel) {
  ThreadDialogScope scope;
  BoxFinish finish{std::move(okLabel), std::move(cancelLabel)};
  BoxFinish* outer = pendingBox;
  pendingBox = &finish;
  HHOOK hook = SetWindowsHookExW(WH_CBT, cbtHook, nullptr, GetCurrentThreadId());
  // A windowless program's box goes on top of everything and takes the foreground.
  const int r = MessageBoxW(nullptr, messageBoxText(toWide(text)).c_str(), toWide(title).c_str(),
                            buttons | iconFlag(icon) | MB_SETFOREGROUND | MB_TOPMOST | MB_DEFBUTTON1);
  // No box at all (no desktop to show it on, no display): the only trace the user will ever have
  // is the log, so it names the system's reason.
  if (r <= 0) debugLog("对话框「" + title + "」无法显示：" + windowsErrorText(GetLastError()));
  if (hook) UnhookWindowsHookEx(hook);
  pendingBox = outer;
  return r;
}

}  // namespace

Dialogs nativeDialogs() {
  Dialogs d;
  d.askOkCancel = [](const std::string& title, const std::string& text, const std::string& okLabel,
                     const std::string& cancelLabel, DialogIcon icon) {
    const int r = messageBox(title, text, MB_OKCANCEL, icon, toWide(okLabel), toWide(cancelLabel));
    if (r == IDOK) return DialogResult::ok;
    if (r == IDCANCEL) return DialogResult::canceled;
    return DialogResult::failed;
  };
  d.showInfo = [](const std::string& title, const std::string& text, const std::optional<std::string>& okLabel,
                  DialogIcon icon) {
    messageBox(title, text, MB_OK, icon, okLabel ? std::optional<std::wstring>(toWide(*okLabel)) : std::nullopt,
               std::nullopt);
  };
  d.showError = [](const std::string& title, const std::string& text, DialogIcon icon) {
    messageBox(title, text, MB_OK, icon, std::nullopt, std::nullopt);
  };
  d.askText = askTextNative;
  d.openProgress = openProgressNative;
  return d;
}

}  // namespace tw
