// The dialog robot: reads and drives the windows of another program in the same Wine prefix (or
// on Windows), so that tests see every dialog as the user would. Usage: see README.md.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/json.h"

namespace {

using tw::fromWide;
using tw::testing::quoteJson;
using tw::toWide;

constexpr int exitOk = 0, exitUsage = 1, exitTimeout = 2, exitFailed = 3;

// ---- small helpers ---------------------------------------------------------------------------

template <class F>
F user32Function(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

std::wstring className(HWND h) {
  wchar_t buf[256];
  const int n = GetClassNameW(h, buf, 256);
  std::wstring c(buf, n > 0 ? static_cast<size_t>(n) : 0);
  // Version 6 controls may be registered under "<version>!<name>".
  const size_t bang = c.rfind(L'!');
  return bang == std::wstring::npos ? c : c.substr(bang + 1);
}

bool isClass(HWND h, const wchar_t* name) { return _wcsicmp(className(h).c_str(), name) == 0; }

// Text of a window in another process: the message is marshalled, GetWindowText is not. The
// text may change between asking its length and reading it (a progress label going from "9%" to
// "10%"); a reading that fills the buffer may be cut short, so it is read again with more room.
std::wstring textOf(HWND h) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 3000, &len)) return L"";
  for (size_t room = len + 16; room <= (size_t{1} << 20); room *= 2) {
    std::wstring buf(room, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXT, room, reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG, 3000, &got))
      return L"";
    if (got + 1 < room) {
      buf.resize(got);
      return buf;
    }
  }
  return L"";
}

// What a control shows for a text with "&" mnemonics: "&&" is one "&", a lone "&" vanishes.
std::wstring shownText(const std::wstring& raw) {
  std::wstring out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == L'&' && i + 1 < raw.size()) {
      ++i;
      out += raw[i];
    } else {
      out += raw[i];
    }
  }
  return out;
}

// While `serve` runs a command, what the command writes goes into its reply instead.
std::string* replyOut = nullptr;
std::string* replyErr = nullptr;

void writeOut(const std::string& s) {
  if (replyOut) {
    *replyOut += s + "\n";
    return;
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  const std::string line = s + "\n";
  WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void complain(const std::string& s) {
  if (replyErr) {
    *replyErr += "robot: " + s + "\n";
    return;
  }
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  const std::string line = "robot: " + s + "\n";
  WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// ---- reading a window ------------------------------------------------------------------------

struct ButtonInfo {
  HWND hwnd;
  int id;
  std::string text;
  bool enabled, isDefault, fits;
  RECT rect;
};

std::string rectJson(const RECT& r) {
  std::string j("[");
  for (LONG v : {r.left, r.top, r.right, r.bottom}) {
    if (j.size() > 1) j.append(",");
    j.append(std::to_string(v));
  }
  j.append("]");
  return j;
}

struct Snapshot {
  HWND hwnd = nullptr;
  std::string title, cls, kind = "other", icon = "none";
  std::vector<std::string> texts;
  std::vector<ButtonInfo> buttons;
  std::optional<std::string> edit;
  HWND editHwnd = nullptr;
  bool hasProgress = false;
  int pos = 0, min = 0, max = 0;
  RECT rect{}, work{};
  bool foreground = false, active = false, centred = false;
  std::string focus;  // "edit", "button:<text>" or ""

  std::string json() const {
    // Built by appending only (GCC 12 warns falsely about "literal" + temporary string).
    std::string j;
    auto add = [&j](const std::string& piece) { j.append(piece); };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    add("{\"title\":");
    add(quoteJson(title));
    add(",\"class\":");
    add(quoteJson(cls));
    add(",\"kind\":\"");
    add(kind);
    add("\",\"texts\":[");
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i) add(",");
      add(quoteJson(texts[i]));
    }
    add("],\"icon\":\"");
    add(icon);
    add("\",\"buttons\":[");
    for (size_t i = 0; i < buttons.size(); ++i) {
      const ButtonInfo& b = buttons[i];
      if (i) add(",");
      add("{\"text\":");
      add(quoteJson(b.text));
      add(",\"enabled\":");
      add(flag(b.enabled));
      add(",\"default\":");
      add(flag(b.isDefault));
      add(",\"fits\":");
      add(flag(b.fits));
      add(",\"rect\":");
      add(rectJson(b.rect));
      add("}");
    }
    add("],\"edit\":");
    add(edit ? quoteJson(*edit) : std::string("null"));
    add(",\"progress\":");
    if (hasProgress) {
      add("{\"pos\":");
      add(std::to_string(pos));
      add(",\"min\":");
      add(std::to_string(min));
      add(",\"max\":");
      add(std::to_string(max));
      add("}");
    } else {
      add("null");
    }
    add(",\"rect\":");
    add(rectJson(rect));
    add(",\"work\":");
    add(rectJson(work));
    add(",\"foreground\":");
    add(flag(foreground));
    add(",\"active\":");
    add(flag(active));
    add(",\"centred\":");
    add(flag(centred));
    add(",\"focus\":");
    add(quoteJson(focus));
    add("}");
    return j;
  }
};

UINT dpiOf(HWND h) {
  if (auto get = user32Function<UINT(WINAPI*)(HWND)>("GetDpiForWindow")) {
    if (UINT d = get(h)) return d;
  }
  return 96;
}

// The program under test draws its dialogs in the system message font; measure with the same.
HFONT messageFont(UINT dpi) {
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof(ncm);
  using ForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
  auto forDpi = user32Function<ForDpiFn>("SystemParametersInfoForDpi");
  if (!(forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0, dpi)) &&
      !SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0))
    return nullptr;
  return CreateFontIndirectW(&ncm.lfMessageFont);
}

// A caption fits when its text, in the message font, leaves a few pixels on each side.
bool captionFits(HWND button, const std::wstring& shown) {
  RECT client;
  if (!GetClientRect(button, &client)) return false;
  const UINT dpi = dpiOf(button);
  HFONT font = messageFont(dpi);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  RECT r{0, 0, 0x7FFF, 0};
  DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  if (font) DeleteObject(font);
  const int pad = MulDiv(4, static_cast<int>(dpi), 96);
  return (r.right - r.left) + 2 * pad <= client.right && (r.bottom - r.top) <= client.bottom;
}

// Pixels of a screen rectangle as 0x00RRGGBB.
std::vector<unsigned> capture(HDC src, int x, int y, int w, int h) {
  std::vector<unsigned> px(static_cast<size_t>(w) * h, 0);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC mem = CreateCompatibleDC(src);
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (mem && bmp) {
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, src, x, y, SRCCOPY);
    GdiFlush();
    const auto* p = static_cast<const unsigned*>(bits);
    for (size_t i = 0; i < px.size(); ++i) px[i] = p[i] & 0xFFFFFF;
    SelectObject(mem, old);
  }
  if (bmp) DeleteObject(bmp);
  if (mem) DeleteDC(mem);
  return px;
}

std::vector<unsigned> renderIcon(int resource, int w, int h, unsigned background) {
  std::vector<unsigned> px;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HICON icon = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(resource), IMAGE_ICON, w, h, 0));
  if (mem && bmp && icon) {
    HGDIOBJ old = SelectObject(mem, bmp);
    HBRUSH brush = CreateSolidBrush(RGB((background >> 16) & 0xFF, (background >> 8) & 0xFF, background & 0xFF));
    RECT r{0, 0, w, h};
    FillRect(mem, &r, brush);
    DeleteObject(brush);
    DrawIconEx(mem, 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
    px = capture(mem, 0, 0, w, h);
    SelectObject(mem, old);
  }
  if (icon) DestroyIcon(icon);
  if (bmp) DeleteObject(bmp);
  if (mem) DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return px;
}

double meanDifference(const std::vector<unsigned>& a, const std::vector<unsigned>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift : {0, 8, 16}) sum += std::abs(static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF));
  return sum / (a.size() * 3.0);
}

// Which stock icon the box shows: its pixels on screen against each stock icon drawn alike.
std::string iconKind(HWND iconControl) {
  RECT r;
  if (!GetWindowRect(iconControl, &r)) return "other";
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return "other";
  HDC screen = GetDC(nullptr);
  const std::vector<unsigned> shown = capture(screen, r.left, r.top, w, h);
  ReleaseDC(nullptr, screen);
  const unsigned background = shown.front();
  struct Candidate {
    const char* name;
    int resource;
  };
  const Candidate candidates[] = {{"error", 32513}, {"warning", 32515}, {"information", 32516}};
  std::string best = "other";
  double bestDiff = 1e9, secondDiff = 1e9;
  for (const Candidate& c : candidates) {
    const double d = meanDifference(shown, renderIcon(c.resource, w, h, background));
    if (GetEnvironmentVariableW(L"TW_ROBOT_DEBUG", nullptr, 0))
      complain(std::string("icon ") + c.name + " differs by " + std::to_string(d) + " (" + std::to_string(w) + "x" +
               std::to_string(h) + ")");
    if (d < bestDiff) {
      secondDiff = bestDiff;
      bestDiff = d;
      best = c.name;
    } else if (d < secondDiff) {
      secondDiff = d;
    }
  }
  return bestDiff < 40 && bestDiff < 0.6 * secondDiff ? best : "other";
}

bool nearlyCentred(HWND h, const RECT& r) {
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  if (!GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi)) return false;
  auto centredIn = [&](const RECT& area) {
    const int dx = (r.left + r.right) - (area.left + area.right);
    const int dy = (r.top + r.bottom) - (area.top + area.bottom);
    return std::abs(dx) <= 6 && std::abs(dy) <= 6;  // doubled coordinates: within 3 px
  };
  return centredIn(mi.rcWork) || centredIn(mi.rcMonitor);
}

Snapshot read(HWND hwnd, bool withIcon = true) {
  Snapshot s;
  s.hwnd = hwnd;
  s.title = fromWide(textOf(hwnd));
  s.cls = fromWide(className(hwnd));
  GetWindowRect(hwnd, &s.rect);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi)) s.work = mi.rcWork;
  s.foreground = GetForegroundWindow() == hwnd;
  s.centred = nearlyCentred(hwnd, s.rect);
  HWND focus = nullptr;
  GUITHREADINFO gti{};
  gti.cbSize = sizeof(gti);
  if (GetGUIThreadInfo(GetWindowThreadProcessId(hwnd, nullptr), &gti)) {
    focus = gti.hwndFocus;
    s.active = gti.hwndActive == hwnd;
  }

  HWND iconControl = nullptr;
  bool hasButton = false;
  for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) continue;
    const LONG_PTR style = GetWindowLongPtrW(c, GWL_STYLE);
    if (isClass(c, L"Static")) {
      if ((style & SS_TYPEMASK) == SS_ICON) {
        iconControl = c;
      } else {
        const std::wstring raw = textOf(c);
        s.texts.push_back(fromWide((style & SS_NOPREFIX) ? raw : shownText(raw)));
      }
    } else if (isClass(c, L"Button")) {
      const LONG_PTR type = style & BS_TYPEMASK;
      if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) continue;
      hasButton = true;
      const std::wstring shown = shownText(textOf(c));
      RECT br{};
      GetWindowRect(c, &br);
      s.buttons.push_back(ButtonInfo{c, GetDlgCtrlID(c), fromWide(shown), IsWindowEnabled(c) != FALSE,
                                     type == BS_DEFPUSHBUTTON, captionFits(c, shown), br});
      if (c == focus) s.focus = "button:" + fromWide(shown);
    } else if (isClass(c, L"Edit")) {
      s.edit = fromWide(textOf(c));
      s.editHwnd = c;
      if (c == focus) s.focus = "edit";
    } else if (isClass(c, L"msctls_progress32")) {
      s.hasProgress = true;
      DWORD_PTR v = 0;
      if (SendMessageTimeoutW(c, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 3000, &v)) s.pos = static_cast<int>(v);
      if (SendMessageTimeoutW(c, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, 3000, &v)) s.min = static_cast<int>(v);
      if (SendMessageTimeoutW(c, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, 3000, &v)) s.max = static_cast<int>(v);
    }
  }
  // Buttons left to right, as the user reads them, by the places read above: asking the system
  // again inside the comparison would give a button destroyed meanwhile no place at all, and a
  // comparison that changes its answer lets std::sort run past the ends of the vector.
  std::stable_sort(s.buttons.begin(), s.buttons.end(),
                   [](const ButtonInfo& a, const ButtonInfo& b) { return a.rect.left < b.rect.left; });
  if (s.hasProgress) s.kind = "progress";
  else if (s.edit) s.kind = "entry";
  else if (s.cls == "#32770" && hasButton) s.kind = "messagebox";
  if (iconControl && withIcon) {
    // A message box just shown may not have painted its stock icon yet (a busy machine): read the
    // pixels again until they are one of the stock icons, for at most two seconds.
    s.icon = iconKind(iconControl);
    for (int tries = 0; s.kind == "messagebox" && s.icon == "other" && tries < 20 && IsWindow(iconControl); ++tries) {
      Sleep(100);
      s.icon = iconKind(iconControl);
    }
  }
  return s;
}

// ---- finding windows -------------------------------------------------------------------------

bool isShellWindow(HWND h) {
  static const wchar_t* const shellClasses[] = {L"#32769", L"Shell_TrayWnd", L"Progman", L"WorkerW",
                                                L"tooltips_class32", L"IME", L"MSCTFIME UI", L"Message"};
  const std::wstring c = className(h);
  for (const wchar_t* s : shellClasses)
    if (_wcsicmp(c.c_str(), s) == 0) return true;
  // Wine's desktop process (the prefix's own explorer.exe) owns the desktop and the tray.
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  bool shell = false;
  if (HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
    wchar_t path[MAX_PATH];
    DWORD n = MAX_PATH;
    if (QueryFullProcessImageNameW(p, 0, path, &n)) {
      std::wstring image(path, n);
      std::wstring lower = image;
      for (auto& ch : lower) ch = static_cast<wchar_t>(towlower(ch));
      shell = lower.size() >= 21 && lower.compare(lower.size() - 21, 21, L"\\windows\\explorer.exe") == 0;
    }
    CloseHandle(p);
  }
  return shell;
}

std::vector<HWND> topLevelWindows() {
  std::vector<HWND> all;
  EnumWindows([](HWND h, LPARAM lp) -> BOOL {
    reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&all));
  std::vector<HWND> out;
  for (HWND h : all) {
    if (!IsWindowVisible(h) || h == GetDesktopWindow()) continue;
    RECT r;
    if (!GetWindowRect(h, &r) || r.right <= r.left || r.bottom <= r.top) continue;
    if (isShellWindow(h)) continue;
    out.push_back(h);
  }
  return out;
}

struct Filter {
  std::optional<std::string> title, kind, contains;
};

bool titleMatches(HWND h, const Filter& f) { return !f.title || fromWide(textOf(h)) == *f.title; }

bool stateMatches(const Snapshot& s, const Filter& f) {
  if (f.kind && s.kind != *f.kind) return false;
  if (f.contains) {
    bool any = false;
    for (const auto& t : s.texts) any = any || t.find(*f.contains) != std::string::npos;
    if (!any) return false;
  }
  return true;
}

// A window is ready when its thread answers (so its dialog procedure has finished setting it up)
// and two readings a moment apart agree.
std::optional<Snapshot> readyWindow(const Filter& f, bool withIcon) {
  std::vector<HWND> candidates;
  HWND fg = GetForegroundWindow();
  for (HWND h : topLevelWindows())
    if (titleMatches(h, f)) candidates.push_back(h);
  std::stable_partition(candidates.begin(), candidates.end(), [fg](HWND h) { return h == fg; });
  for (HWND h : candidates) {
    if (!SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 3000, nullptr)) continue;
    const Snapshot first = read(h, false);
    if (!stateMatches(first, f)) continue;
    Sleep(60);
    if (!IsWindow(h) || !IsWindowVisible(h)) continue;
    if (!SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 3000, nullptr)) continue;
    Snapshot second = read(h, withIcon);
    if (!IsWindowVisible(h)) continue;  // closed while read: its controls may already be gone
    if (second.json() != Snapshot(first).json() && withIcon) {
      // The icon is only read the second time; compare everything else.
      Snapshot a = first, b = second;
      a.icon = b.icon = "";
      if (a.json() != b.json()) continue;
    } else if (!withIcon && second.json() != first.json()) {
      continue;
    }
    if (!stateMatches(second, f)) continue;
    return second;
  }
  return std::nullopt;
}

std::optional<Snapshot> waitFor(const Filter& f, DWORD timeoutMs, bool withIcon = true) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    if (auto s = readyWindow(f, withIcon)) return s;
    if (GetTickCount64() >= end) return std::nullopt;
    Sleep(50);
  }
}

// ---- commands ----------------------------------------------------------------------------------

struct Args {
  std::string command;
  Filter filter;
  std::optional<std::string> button, text, until;
  bool esc = false, enter = false;
  DWORD timeoutMs = 30000;
};

int usage(const std::string& why) {
  complain(why);
  complain("usage: robot.exe wait|list|watch|click|type|key|close|gone|hold|serve [--title T] [--kind K] "
           "[--contains S] [--button CAPTION] [--text S] [--until FILE] [--esc|--enter] [--timeout-ms N]");
  return exitUsage;
}

std::optional<Snapshot> target(const Args& a) {
  auto s = waitFor(a.filter, a.timeoutMs, false);
  if (!s) complain("no window" + (a.filter.title ? " titled \"" + *a.filter.title + "\"" : std::string()) +
                   " within " + std::to_string(a.timeoutMs) + " ms");
  return s;
}

int cmdWait(const Args& a) {
  auto s = waitFor(a.filter, a.timeoutMs);
  if (!s) {
    complain("no such window" + (a.filter.title ? " titled \"" + *a.filter.title + "\"" : std::string()) +
             " within " + std::to_string(a.timeoutMs) + " ms");
    return exitTimeout;
  }
  writeOut(s->json());
  return exitOk;
}

std::string listing() {
  std::string j = "[";
  bool first = true;
  for (HWND h : topLevelWindows()) {
    if (!SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 3000, nullptr)) continue;
    const Snapshot s = read(h);
    // A window destroyed while it was read (a progress window closing) reads as a nameless or
    // empty one; it was never on screen in that state. Destroying a window hides it before its
    // controls go, so one still visible after the read was read whole.
    if (!IsWindow(h) || !IsWindowVisible(h) || s.cls.empty()) continue;
    j += (first ? "" : ",") + s.json();
    first = false;
  }
  return j + "]";
}

int cmdList() {
  writeOut(listing());
  return exitOk;
}

// Looks at the windows every 50 ms and writes each listing that differs from the one before as a
// line, until the file named by --until exists (after one last look) or --timeout-ms has passed.
// One process for a whole wizard run: starting a Wine program for every look cost the machine
// more than the program under test.
int cmdWatch(const Args& a) {
  if (!a.until) return usage("watch needs --until FILE");
  const std::wstring until = toWide(*a.until);
  const ULONGLONG end = GetTickCount64() + a.timeoutMs;
  std::string last;
  for (;;) {
    const bool stop = GetFileAttributesW(until.c_str()) != INVALID_FILE_ATTRIBUTES || GetTickCount64() >= end;
    std::string now = listing();
    if (now != last) {
      writeOut(now);
      last = std::move(now);
    }
    if (stop) return exitOk;
    Sleep(50);
  }
}

int cmdClick(const Args& a) {
  if (!a.button) return usage("click needs --button");
  // Waits for the button to be there and enabled (a progress window's OK enables itself later).
  const ULONGLONG end = GetTickCount64() + a.timeoutMs;
  for (;;) {
    auto s = waitFor(a.filter, static_cast<DWORD>(std::max<LONGLONG>(0, static_cast<LONGLONG>(end - GetTickCount64()))), false);
    if (s) {
      for (const ButtonInfo& b : s->buttons) {
        if (b.text == *a.button && b.enabled) {
          PostMessageW(s->hwnd, WM_COMMAND, MAKEWPARAM(b.id, BN_CLICKED), reinterpret_cast<LPARAM>(b.hwnd));
          writeOut("{\"clicked\":" + quoteJson(b.text) + "}");
          return exitOk;
        }
      }
    }
    if (GetTickCount64() >= end) {
      complain("no enabled button \"" + *a.button + "\"");
      return exitTimeout;
    }
    Sleep(50);
  }
}

int cmdType(const Args& a) {
  if (!a.text) return usage("type needs --text");
  auto s = target(a);
  if (!s) return exitTimeout;
  if (!s->editHwnd) {
    complain("the window has no edit field");
    return exitFailed;
  }
  // Character by character, as the keyboard delivers them, at the caret.
  for (wchar_t c : toWide(*a.text))
    if (!SendMessageTimeoutW(s->editHwnd, WM_CHAR, c, 1, SMTO_ABORTIFHUNG, 3000, nullptr)) return exitFailed;
  writeOut("{\"typed\":" + quoteJson(*a.text) + "}");
  return exitOk;
}

int cmdKey(const Args& a) {
  if (a.esc == a.enter) return usage("key needs exactly one of --esc, --enter");
  auto s = target(a);
  if (!s) return exitTimeout;
  HWND to = s->hwnd;
  GUITHREADINFO gti{};
  gti.cbSize = sizeof(gti);
  if (GetGUIThreadInfo(GetWindowThreadProcessId(s->hwnd, nullptr), &gti) && gti.hwndFocus &&
      (gti.hwndFocus == s->hwnd || IsChild(s->hwnd, gti.hwndFocus)))
    to = gti.hwndFocus;
  const WPARAM vk = a.esc ? VK_ESCAPE : VK_RETURN;
  const UINT scan = MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC);
  // Posted, so that the dialog's own message loop sees them as it sees the keyboard.
  PostMessageW(to, WM_KEYDOWN, vk, 1 | (scan << 16));
  PostMessageW(to, WM_KEYUP, vk, 1 | (scan << 16) | (1u << 30) | (1u << 31));
  writeOut(std::string("{\"key\":\"") + (a.esc ? "esc" : "enter") + "\"}");
  return exitOk;
}

int cmdClose(const Args& a) {
  auto s = target(a);
  if (!s) return exitTimeout;
  PostMessageW(s->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  writeOut("{\"closed\":" + quoteJson(s->title) + "}");
  return exitOk;
}

int cmdGone(const Args& a) {
  const ULONGLONG end = GetTickCount64() + a.timeoutMs;
  for (;;) {
    bool present = false;
    for (HWND h : topLevelWindows()) present = present || titleMatches(h, a.filter);
    if (!present) {
      writeOut("{\"gone\":true}");
      return exitOk;
    }
    if (GetTickCount64() >= end) {
      complain("window still there");
      return exitTimeout;
    }
    Sleep(50);
  }
}

// A window of this process in the foreground, as another program (a browser) holds it while the
// program under test opens its next dialog. Lives until closed or the time-out.
LRESULT CALLBACK holderProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(h, msg, wp, lp);
}

int cmdHold(const Args& a) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = holderProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"TarnwellRobotHolder";
  RegisterClassW(&wc);
  HWND h = CreateWindowExW(0, wc.lpszClassName, toWide(*a.filter.title).c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                           20, 20, 600, 400, nullptr, nullptr, wc.hInstance, nullptr);
  if (!h) return exitFailed;
  SetForegroundWindow(h);
  SetTimer(h, 1, a.timeoutMs, nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_TIMER && m.hwnd == h) DestroyWindow(h);
    DispatchMessageW(&m);
  }
  writeOut("{\"held\":" + quoteJson(*a.filter.title) + "}");
  return exitOk;
}

// One command, its arguments as on the command line (UTF-8).
int run(const std::vector<std::string>& argv) {
  Args a;
  if (argv.empty()) return usage("no command");
  a.command = argv[0];
  const size_t argc = argv.size();
  for (size_t i = 1; i < argc; ++i) {
    const std::string& opt = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return argv[++i];
    };
    std::optional<std::string> v;
    if (opt == "--esc") a.esc = true;
    else if (opt == "--enter") a.enter = true;
    else if (opt == "--title" && (v = value())) a.filter.title = v;
    else if (opt == "--kind" && (v = value())) a.filter.kind = v;
    else if (opt == "--contains" && (v = value())) a.filter.contains = v;
    else if (opt == "--button" && (v = value())) a.button = v;
    else if (opt == "--text" && (v = value())) a.text = v;
    else if (opt == "--until" && (v = value())) a.until = v;
    else if (opt == "--timeout-ms" && (v = value())) a.timeoutMs = static_cast<DWORD>(std::strtoul(v->c_str(), nullptr, 10));
    else return usage("bad option " + opt);
  }
  if (a.command == "wait") return cmdWait(a);
  if (a.command == "list") return cmdList();
  if (a.command == "watch") return cmdWatch(a);
  if ((a.command == "click" || a.command == "type" || a.command == "key" || a.command == "close" ||
       a.command == "gone" || a.command == "hold") && !a.filter.title)
    return usage(a.command + " needs --title");
  if (a.command == "click") return cmdClick(a);
  if (a.command == "type") return cmdType(a);
  if (a.command == "key") return cmdKey(a);
  if (a.command == "close") return cmdClose(a);
  if (a.command == "gone") return cmdGone(a);
  if (a.command == "hold") return cmdHold(a);
  return usage("unknown command " + a.command);
}

// The pipe's framing: "x" and the bytes in hex, so that any text (empty, with spaces or line
// breaks) is one token.
std::string framed(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "x";
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::optional<std::string> unframed(const std::string& token) {
  if (token.empty() || token[0] != 'x' || token.size() % 2 == 0) return std::nullopt;
  auto nibble = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  std::string out;
  for (size_t i = 1; i + 1 < token.size(); i += 2) {
    const int hi = nibble(token[i]), lo = nibble(token[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// Commands read from standard input, one a line, each argument framed; each answered by one line
// on standard output: the exit status, then what the command wrote to standard output and to
// standard error, both framed. Ends when the input ends. One process serves a whole scenario:
// starting a Wine program for every command cost the machine more than the program under test.
int cmdServe() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::string pending;
  char buf[4096];
  for (;;) {
    size_t nl;
    while ((nl = pending.find('\n')) == std::string::npos) {
      DWORD got = 0;
      if (!ReadFile(in, buf, sizeof buf, &got, nullptr) || got == 0) return exitOk;
      pending.append(buf, got);
    }
    const std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    std::vector<std::string> argv;
    bool bad = false;
    for (size_t start = 0; start < line.size();) {
      size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      auto arg = unframed(line.substr(start, end - start));
      if (!arg) bad = true;
      else argv.push_back(*arg);
      start = end + 1;
    }
    std::string o, e;
    replyOut = &o;
    replyErr = &e;
    int rc;
    if (bad) rc = usage("a request that is not framed");
    else if (!argv.empty() && argv[0] == "serve") rc = usage("serve is its own process");
    else rc = run(argv);
    replyOut = replyErr = nullptr;
    const std::string reply = std::to_string(rc) + " " + framed(o) + " " + framed(e) + "\n";
    DWORD written = 0;
    if (!WriteFile(out, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr)) return exitFailed;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Measure in the same pixels as the per-monitor aware program under test.
  using SetCtxFn = void*(WINAPI*)(void*);
  if (auto set = user32Function<SetCtxFn>("SetThreadDpiAwarenessContext")) set(reinterpret_cast<void*>(-4));

  if (argc == 2 && fromWide(argv[1]) == "serve") return cmdServe();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(fromWide(argv[i]));
  return run(args);
}
