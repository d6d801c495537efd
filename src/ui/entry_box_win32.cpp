// The text entry box: a small modal dialog built in code (prompt, one edit field, OK and Cancel).
#include <windows.h>

#include <algorithm>

#include "base/text.h"
#include "base/unique_handle.h"
#include "ui/dialog_support_win32.h"
#include "ui/native_windows_win32.h"
#include "ui/visual_styles_win32.h"

namespace tw {
namespace {

using namespace win32ui;

constexpr int idPrompt = 100, idEdit = 101;
constexpr UINT msgFront = WM_APP + 0x3A1;  // posted once the box is on screen

struct EntryBox {
  std::wstring title, prompt;
  std::wstring answer;
  bool shown = false;
  GdiObject<HFONT> font;
  HWND promptLabel = nullptr, edit = nullptr, ok = nullptr, cancel = nullptr;
};

// Lays the controls out for `dpi`. With `fitWindow` the window takes the size they need; else
// they fill the client area the window already has (the rectangle a DPI change suggested).
void layOut(HWND dlg, EntryBox& box, UINT dpi, bool fitWindow) {
  box.font.reset(createMessageFont(dpi));
  for (HWND c : {box.promptLabel, box.edit, box.ok, box.cancel})
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(box.font.get()), FALSE);

  const int margin = scaled(12, dpi), gap = scaled(8, dpi);
  // Wide enough for a relay key; longer prompt lines widen the box up to a limit, then wrap.
  const SIZE line = measureText(dlg, box.font.get(), box.prompt, DT_NOPREFIX | DT_EXPANDTABS);
  int inner = std::clamp<int>(line.cx, scaled(340, dpi), scaled(560, dpi));
  if (!fitWindow) {
    RECT client;
    GetClientRect(dlg, &client);
    inner = std::max<int>(scaled(100, dpi), client.right - 2 * margin);
  }
  const std::wstring shown = breakLongRuns(box.font.get(), box.prompt, inner);
  SetWindowTextW(box.promptLabel, shown.c_str());
  const SIZE prompt = measureText(dlg, box.font.get(), shown, DT_NOPREFIX | DT_WORDBREAK | DT_EXPANDTABS, inner);
  const SIZE textLine = measureText(dlg, box.font.get(), L"Ag", DT_SINGLELINE);
  const int editHeight = textLine.cy + scaled(10, dpi);
  const int buttonHeight = std::max<int>(scaled(26, dpi), textLine.cy + scaled(10, dpi));
  int buttonWidth = scaled(80, dpi);
  for (const wchar_t* caption : {L"OK", L"Cancel"})
    buttonWidth =
        std::max<int>(buttonWidth, measureText(dlg, box.font.get(), caption, DT_SINGLELINE).cx + 2 * buttonPadding(dpi));

  int y = margin;
  MoveWindow(box.promptLabel, margin, y, inner, prompt.cy, FALSE);
  y += prompt.cy + gap;
  MoveWindow(box.edit, margin, y, inner, editHeight, FALSE);
  y += editHeight + margin;
  const int clientWidth = inner + 2 * margin;
  MoveWindow(box.cancel, clientWidth - margin - buttonWidth, y, buttonWidth, buttonHeight, FALSE);
  MoveWindow(box.ok, clientWidth - margin - 2 * buttonWidth - scaled(8, dpi), y, buttonWidth, buttonHeight, FALSE);
  y += buttonHeight + margin;

  if (fitWindow) {
    const SIZE outer = windowSizeForClient(dlg, clientWidth, y);
    SetWindowPos(dlg, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(dlg, nullptr, TRUE);
}

HWND makeChild(HWND dlg, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int id) {
  return CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, dlg,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

INT_PTR CALLBACK entryProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* box = reinterpret_cast<EntryBox*>(GetWindowLongPtrW(dlg, DWLP_USER));
  if (box && isShownNow(msg, lp) && !box->shown) {
    box->shown = true;
    PostMessageW(dlg, msgFront, 0, 0);
  }
  switch (msg) {
    case WM_INITDIALOG: {
      box = reinterpret_cast<EntryBox*>(lp);
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      SetWindowTextW(dlg, box->title.c_str());
      box->promptLabel = makeChild(dlg, L"Static", box->prompt.c_str(), SS_LEFT | SS_NOPREFIX, 0, idPrompt);
      box->edit = makeChild(dlg, L"Edit", L"", ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, idEdit);
      box->ok = makeChild(dlg, L"Button", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, IDOK);
      box->cancel = makeChild(dlg, L"Button", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, IDCANCEL);
      if (!box->promptLabel || !box->edit || !box->ok || !box->cancel) {
        EndDialog(dlg, -1);
        return TRUE;
      }
      // Keys like a relay key can be long; the field takes whatever the user pastes.
      SendMessageW(box->edit, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
      SendMessageW(dlg, DM_SETDEFID, IDOK, 0);
      keepOwnDpiLayout(dlg);
      layOut(dlg, *box, dpiOf(dlg), true);
      centreIn(dlg, workAreaNearCursor());
      SetFocus(box->edit);
      return FALSE;  // the focus is already placed
    }
    case msgFront:
      // After the browser opened for the key, a paste must land here, not there.
      bringToFront(dlg);
      SetFocus(box->edit);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        const int len = GetWindowTextLengthW(box->edit);
        box->answer.assign(static_cast<size_t>(len) + 1, L'\0');
        box->answer.resize(static_cast<size_t>(GetWindowTextW(box->edit, box->answer.data(), len + 1)));
        EndDialog(dlg, IDOK);
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      EndDialog(dlg, IDCANCEL);
      return TRUE;
    case WM_DPICHANGED:
      // The suggested rectangle keeps the window on the monitor it moved to; sizing it otherwise
      // could move it back across the border.
      applySuggestedRect(dlg, lp);
      layOut(dlg, *box, HIWORD(wp), false);
      return TRUE;
    case WM_DESTROY:
      if (box) box->font.reset();
      return FALSE;
  }
  return FALSE;
}

}  // namespace

TextAnswer askTextNative(const std::string& title, const std::string& prompt) {
  ThreadDialogScope scope;
  EntryBox box;
  box.title = toWide(title);
  box.prompt = toWide(prompt);
  const auto tmpl = emptyDialogTemplate(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFOREGROUND,
                                        WS_EX_TOPMOST | WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME);
  const INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(tmpl.bytes),
                                            nullptr, entryProc, reinterpret_cast<LPARAM>(&box));
  if (r == IDOK) return TextAnswer{DialogResult::ok, fromWide(box.answer)};
  if (r == IDCANCEL) return TextAnswer{DialogResult::canceled, {}};
  return TextAnswer{DialogResult::failed, {}};
}

}  // namespace tw
