// A long text to read, such as the third-party notices: a modal dialog built in code with a
// read-only, scrollable edit control and one Close button.
#include <windows.h>

#include <algorithm>

#include "base/text.h"
#include "base/unique_handle.h"
#include "ui/dialog_support_win32.h"
#include "ui/native_dialogs_win32.h"
#include "ui/visual_styles_win32.h"

namespace tw {
namespace {

using namespace win32ui;

constexpr int idText = 100;
constexpr UINT msgFront = WM_APP + 0x3A1;  // posted once the box is on screen

struct TextBox {
  std::wstring title, text, closeLabel;
  bool shown = false;
  GdiObject<HFONT> font;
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
  if (fitWindow) {
    const SIZE outer = windowSizeForClient(dlg, clientWidth, clientHeight);
    SetWindowPos(dlg, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(dlg, nullptr, TRUE);
}

HWND makeChild(HWND dlg, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int id) {
  return CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, dlg,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

INT_PTR CALLBACK textProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* box = reinterpret_cast<TextBox*>(GetWindowLongPtrW(dlg, DWLP_USER));
  if (box && isShownNow(msg, lp) && !box->shown) {
    box->shown = true;
    PostMessageW(dlg, msgFront, 0, 0);
  }
  switch (msg) {
    case WM_INITDIALOG: {
      box = reinterpret_cast<TextBox*>(lp);
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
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
      keepOwnDpiLayout(dlg);
      layOut(dlg, *box, dpiOf(dlg), true);
      centreIn(dlg, workAreaNearCursor());
      // The arrow and page keys scroll the text at once; nothing is selected.
      SetFocus(box->edit);
      SendMessageW(box->edit, EM_SETSEL, 0, 0);
      return FALSE;  // the focus is already placed
    }
    case msgFront:
      bringToFront(dlg);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDCANCEL || LOWORD(wp) == IDOK) {
        EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:  // also what Esc in a multi-line edit control sends
      EndDialog(dlg, IDCANCEL);
      return TRUE;
    case WM_DPICHANGED:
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

bool showTextNative(const std::string& title, const std::string& text, const std::string& closeLabel) {
  ThreadDialogScope scope;
  TextBox box;
  box.title = toWide(title);
  box.text = withCrLf(toWide(text));
  box.closeLabel = toWide(closeLabel);
  const auto tmpl = emptyDialogTemplate(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFOREGROUND,
                                        WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME);
  const INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(tmpl.bytes),
                                            nullptr, textProc, reinterpret_cast<LPARAM>(&box));
  return r == IDCANCEL;
}

}  // namespace tw
