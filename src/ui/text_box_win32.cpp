// A long text to read, such as the third-party notices: a modal dialog built in code with a
// read-only, scrollable edit control and one Close button.
#include <windows.h>

#include <algorithm>

#include "base/text.h"
#include "base/unique_handle.h"
#include "ui/dialog_support_win32.h"
#include "ui/native_dialogs_win32.h"

namespace tw {
namespace {

using namespace win32ui;

constexpr int idText = 100;

struct TextBox {
  std::wstring title, text, closeLabel;
  bool shown = false;
  GdiObject<HFONT> font;  // made by each layout, deleted once the box has returned
  HWND edit = nullptr, close = nullptr;
};

// The edit control breaks lines only at CR LF.
std::wstring withCrLf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}

// Lays the controls out for `dpi`. With `fitWindow` the window takes its own size (a reading
// page, kept inside the work area); else they fill the client area it already has.
void layOut(HWND dlg, TextBox& box, UINT dpi, bool fitWindow) {
  box.font.reset(createMessageFont(dpi));
  for (HWND c : {box.edit, box.close}) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(box.font.get()), FALSE);

  const int margin = scaled(12, dpi);
  const SIZE textLine = measureText(dlg, box.font.get(), L"Ag", DT_SINGLELINE);
  const int buttonHeight = std::max<int>(scaled(26, dpi), textLine.cy + scaled(10, dpi));
  const int buttonWidth = std::max<int>(
      scaled(80, dpi), measureText(dlg, box.font.get(), box.closeLabel, DT_SINGLELINE).cx + 2 * buttonPadding(dpi));
  int clientWidth = scaled(640, dpi), clientHeight = scaled(480, dpi);
  if (fitWindow) {
    const RECT area = workAreaNearCursor();
    clientWidth = std::min<int>(clientWidth, (area.right - area.left) * 9 / 10);
    clientHeight = std::min<int>(clientHeight, (area.bottom - area.top) * 8 / 10);
  } else {
    RECT client;
    GetClientRect(dlg, &client);
    clientWidth = client.right;
    clientHeight = client.bottom;
  }
  const int textHeight = std::max<int>(scaled(60, dpi), clientHeight - 3 * margin - buttonHeight);
  MoveWindow(box.edit, margin, margin, clientWidth - 2 * margin, textHeight, FALSE);
  MoveWindow(box.close, clientWidth - margin - buttonWidth, margin + textHeight + margin, buttonWidth, buttonHeight, FALSE);
  finishLayout(dlg, fitWindow, clientWidth, clientHeight);
}

INT_PTR CALLBACK textProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* box = dialogState<TextBox>(dlg, msg, lp);
  if (box) postOnceShown(dlg, msg, lp, box->shown);
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowTextW(dlg, box->title.c_str());
      box->edit = makeChild(dlg, L"Edit", L"",
                            ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, idText);
      box->close = makeChild(dlg, L"Button", literalLabel(box->closeLabel).c_str(), BS_DEFPUSHBUTTON | WS_TABSTOP, 0,
                             IDCANCEL);
      if (!box->edit || !box->close) {
        EndDialog(dlg, -1);
        return TRUE;
      }
      // WM_SETTEXT is not held to the typing limit, so the whole text goes in at once.
      SetWindowTextW(box->edit, box->text.c_str());
      SendMessageW(dlg, DM_SETDEFID, IDCANCEL, 0);
      layOutNewBox(dlg, [&](UINT dpi, bool fit) { layOut(dlg, *box, dpi, fit); });
      // The arrow and page keys scroll the text at once; nothing is selected.
      SetFocus(box->edit);
      SendMessageW(box->edit, EM_SETSEL, 0, 0);
      return FALSE;  // the focus is already placed
    }
    case msgFront:
      bringToFront(dlg);
      return TRUE;
    case WM_COMMAND:
      // The one button is the close button, whichever command Enter sends.
      if (LOWORD(wp) == IDOK) {
        EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      break;
  }
  return endOrRescaleBox(dlg, msg, wp, lp, [&](UINT dpi, bool fit) { layOut(dlg, *box, dpi, fit); }) ? TRUE : FALSE;
}

}  // namespace

bool showTextNative(const std::string& title, const std::string& text, const std::string& closeLabel) {
  TextBox box;
  box.title = toWide(title);
  box.text = withCrLf(toWide(text));
  box.closeLabel = toWide(closeLabel);
  return runModalDialog(textProc, &box, WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME) == IDCANCEL;
}

}  // namespace tw
