// The text entry box: a small modal dialog built in code (prompt, one edit field, OK and Cancel).
#include <windows.h>

#include <algorithm>

#include "base/text.h"
#include "base/unique_handle.h"
#include "ui/dialog_support_win32.h"
#include "ui/native_windows_win32.h"

namespace tw {
namespace {

using namespace win32ui;

constexpr int idPrompt = 100, idEdit = 101;

struct EntryBox {
  std::wstring title, prompt;
  std::wstring answer;
  bool shown = false;
  GdiObject<HFONT> font;  // made by each layout, deleted once the box has returned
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

  finishLayout(dlg, fitWindow, clientWidth, y);
}

INT_PTR CALLBACK entryProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* box = dialogState<EntryBox>(dlg, msg, lp);
  if (box) postOnceShown(dlg, msg, lp, box->shown);
  switch (msg) {
    case WM_INITDIALOG: {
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
      layOutNewBox(dlg, [&](UINT dpi, bool fit) { layOut(dlg, *box, dpi, fit); });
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
      break;
  }
  return endOrRescaleBox(dlg, msg, wp, lp, [&](UINT dpi, bool fit) { layOut(dlg, *box, dpi, fit); }) ? TRUE : FALSE;
}

}  // namespace

TextAnswer askTextNative(const std::string& title, const std::string& prompt) {
  EntryBox box;
  box.title = toWide(title);
  box.prompt = toWide(prompt);
  const INT_PTR r = runModalDialog(entryProc, &box, WS_EX_TOPMOST | WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME);
  if (r == IDOK) return TextAnswer{DialogResult::ok, fromWide(box.answer)};
  if (r == IDCANCEL) return TextAnswer{DialogResult::canceled, {}};
  return TextAnswer{DialogResult::failed, {}};
}

}  // namespace tw
