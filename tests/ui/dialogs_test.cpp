// The native dialogs as the user sees them, read and answered by the dialog robot.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

#include "support/robot/robot_client.h"
#include "ui/dialog_support_win32.h"
#include "ui/native_dialogs_win32.h"
#include "ui/progress_task.h"
#include "ui/visual_styles_win32.h"

namespace tw {
namespace {

using testing::Json;
using testing::RobotAnswer;
using testing::runRobot;
using testing::startRobot;

const Dialogs& dialogs() {
  static const Dialogs d = nativeDialogs();
  return d;
}

RobotAnswer waitFor(const std::string& title, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"wait", "--title", title, "--timeout-ms", "30000"};
  args.insert(args.end(), extra.begin(), extra.end());
  return runRobot(args);
}

std::vector<std::string> buttonTexts(const Json& snap) {
  std::vector<std::string> out;
  for (const Json& b : snap["buttons"].items) out.push_back(b["text"].s);
  return out;
}

std::vector<std::string> texts(const Json& snap) {
  std::vector<std::string> out;
  for (const Json& t : snap["texts"].items) out.push_back(t.s);
  return out;
}

// Shows a modal dialog on this thread while another thread reads it with the robot and then
// answers it. A dialog the robot could not answer is closed here, so a fault fails the test
// instead of hanging it.
template <class Show>
auto showAndDrive(const std::string& title, Show show, const std::vector<std::vector<std::string>>& actions,
                  RobotAnswer& seen) {
  std::thread driver([&] {
    seen = waitFor(title);
    for (const auto& action : actions) {
      RobotAnswer r = runRobot(action);
      EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    if (runRobot({"gone", "--title", title, "--timeout-ms", "10000"}).exitCode != 0) {
      ADD_FAILURE() << "the dialog was still open after the robot's answer";
      if (HWND left = FindWindowW(nullptr, toWide(title).c_str())) PostMessageW(left, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
  });
  auto result = show();
  driver.join();
  return result;
}

void expectWellPlaced(const Json& snap) {
  EXPECT_TRUE(snap["foreground"].b) << "not in the foreground";
  EXPECT_TRUE(snap["centred"].b) << "not centred";
  for (const Json& b : snap["buttons"].items) EXPECT_TRUE(b["fits"].b) << "cut-off caption: " << b["text"].s;
}

// The caption a plain system message box gives its OK button, read the same way.
std::string systemOkCaption() {
  static std::string caption = [] {
    RobotAnswer seen;
    showAndDrive("系统标题", [] { return MessageBoxW(nullptr, L"x", L"系统标题", MB_OK); },
                 {{"key", "--title", "系统标题", "--enter"}}, seen);
    return seen.json["buttons"][0]["text"].s;
  }();
  return caption;
}

TEST(MessageBoxTest, ShowsExactlyWhatItWasGivenAndReportsTheAnswer) {
  struct Case {
    const char* title;
    const char* text;
    const char* ok;
    const char* cancel;
    DialogIcon icon;
    const char* iconName;
    std::vector<std::string> action;  // after --title
    DialogResult want;
  };
  const Case cases[] = {
      {"问题一", "检测到 ChatGPT 正在运行。\n请先关闭它。", "继续安装", "退出", DialogIcon::warning, "warning",
       {"click", "--button", "继续安装"}, DialogResult::ok},
      {"问题二", "文字里的 & 照样显示", "A&B", "取消 && 退出", DialogIcon::information, "information",
       {"click", "--button", "取消 && 退出"}, DialogResult::canceled},
      {"问题三", "按 Esc", "好", "不", DialogIcon::error, "error", {"key", "--esc"}, DialogResult::canceled},
      {"问题四", "用关闭按钮", "好", "不", DialogIcon::warning, "warning", {"close"}, DialogResult::canceled},
      {"问题五", "很长的按钮文字也要完整显示", "我已经关闭了所有 ChatGPT 窗口，现在继续安装",
       "不，我想先保存工作然后退出", DialogIcon::information, "information", {"key", "--enter"}, DialogResult::ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> action = {c.action[0], "--title", c.title};
    action.insert(action.end(), c.action.begin() + 1, c.action.end());
    RobotAnswer seen;
    const DialogResult r = showAndDrive(
        c.title, [&] { return dialogs().askOkCancel(c.title, c.text, c.ok, c.cancel, c.icon); }, {action}, seen);
    EXPECT_EQ(r, c.want);
    if (!seen.parsed) {
      ADD_FAILURE() << "the robot read no window: " << seen.out << seen.err;
      continue;
    }
    const Json& s = seen.json;
    EXPECT_EQ(s["kind"].s, "messagebox");
    EXPECT_EQ(s["title"].s, c.title);
    EXPECT_EQ(texts(s), std::vector<std::string>{c.text});
    EXPECT_EQ(s["icon"].s, c.iconName);
    EXPECT_EQ(buttonTexts(s), (std::vector<std::string>{c.ok, c.cancel}));
    EXPECT_TRUE(s["buttons"][0]["default"].b);
    EXPECT_FALSE(s["buttons"][1]["default"].b);
    expectWellPlaced(s);
  }
}

TEST(MessageBoxTest, InformationAndErrorBoxesHaveOneButton) {
  const std::string system = systemOkCaption();
  ASSERT_FALSE(system.empty());
  struct Case {
    const char* title;
    std::function<void()> show;
    const char* iconName;
    std::string button;
  };
  const Case cases[] = {
      {"信息一", [] { dialogs().showInfo("信息一", "配置已完成。", std::string("完成并启动 ChatGPT"), DialogIcon::information); },
       "information", "完成并启动 ChatGPT"},
      {"信息二", [] { dialogs().showInfo("信息二", "已经在运行。", std::nullopt, DialogIcon::information); }, "information",
       system},
      {"错误一", [] { dialogs().showError("错误一", "安装失败：\n\nexit status 1", DialogIcon::error); }, "error", system},
      {"错误二", [] { dialogs().showError("错误二", "请检查网络。", DialogIcon::warning); }, "warning", system},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    RobotAnswer seen;
    showAndDrive(c.title, [&] { c.show(); return 0; }, {{"click", "--title", c.title, "--button", c.button}}, seen);
    if (!seen.parsed) {
      ADD_FAILURE() << "the robot read no window: " << seen.out << seen.err;
      continue;
    }
    EXPECT_EQ(seen.json["kind"].s, "messagebox");
    EXPECT_EQ(seen.json["icon"].s, c.iconName);
    EXPECT_EQ(buttonTexts(seen.json), std::vector<std::string>{c.button});
    expectWellPlaced(seen.json);
  }
}

TEST(EntryBoxTest, ReturnsExactlyWhatWasTypedOrCanceled) {
  const std::string prompt = "请输入您的 API 密钥：";
  struct Case {
    const char* title;
    std::vector<std::vector<std::string>> actions;  // each after the command: "--title T" is added
    DialogResult want;
    std::string text;
  };
  const Case cases[] = {
      {"密钥一", {{"type", "--text", "  qm-密钥 A&B "}, {"click", "--button", "OK"}}, DialogResult::ok, "  qm-密钥 A&B "},
      {"密钥二", {{"click", "--button", "OK"}}, DialogResult::ok, ""},
      {"密钥三", {{"type", "--text", "qm-abc"}, {"close"}}, DialogResult::canceled, ""},
      {"密钥四", {{"key", "--esc"}}, DialogResult::canceled, ""},
      {"密钥五", {{"type", "--text", "qm-xyz"}, {"key", "--enter"}}, DialogResult::ok, "qm-xyz"},
      {"密钥六", {{"type", "--text", "qm-xyz"}, {"click", "--button", "Cancel"}}, DialogResult::canceled, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<std::vector<std::string>> actions;
    for (const auto& a : c.actions) {
      std::vector<std::string> full = {a[0], "--title", c.title};
      full.insert(full.end(), a.begin() + 1, a.end());
      actions.push_back(full);
    }
    RobotAnswer seen;
    const TextAnswer r = showAndDrive(c.title, [&] { return dialogs().askText(c.title, prompt); }, actions, seen);
    EXPECT_EQ(r.result, c.want);
    EXPECT_EQ(r.text, c.text);
    if (!seen.parsed) {
      ADD_FAILURE() << "the robot read no window: " << seen.out << seen.err;
      continue;
    }
    const Json& s = seen.json;
    EXPECT_EQ(s["kind"].s, "entry");
    EXPECT_EQ(texts(s), std::vector<std::string>{prompt});
    EXPECT_EQ(s["edit"].s, "");
    EXPECT_EQ(s["focus"].s, "edit");
    EXPECT_EQ(buttonTexts(s), (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_TRUE(s["buttons"][0]["default"].b);
    expectWellPlaced(s);
  }
}

RECT rectOf(const Json& r) { return RECT{r[0].asInt(), r[1].asInt(), r[2].asInt(), r[3].asInt()}; }

bool inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

std::string withoutLineFeeds(std::string s) {
  std::erase(s, '\n');
  return s;
}

TEST(MessageBoxTest, ALongTokenOrUrlKeepsTheBoxAndItsButtonsOnScreen) {
  std::string token;  // a cut response body or request id: 512 characters and no place to break
  for (int i = 0; i < 512; ++i) token += "0123456789abcdefghijklmnopqrstuvwxyz"[(i * 7) % 36];
  std::string url = "https://relay.example.com/v1/dashboard/tokens/create?request_id=";
  while (url.size() < 300) url += "9f8e7d6c5b4a";
  url.resize(300);
  struct Case {
    const char* title;
    std::string text;
    std::function<void(const std::string&)> show;
    std::string button;
  };
  const Case cases[] = {
      {"长内容一", "密钥验证返回了意外的结果：\n\n" + token,
       [](const std::string& t) { dialogs().askOkCancel("长内容一", t, "仍然继续", "重新输入", DialogIcon::warning); },
       "仍然继续"},
      {"长内容二", "下载失败：\n\n" + url + "\n\n请检查网络。",
       [](const std::string& t) { dialogs().showError("长内容二", t, DialogIcon::error); }, systemOkCaption()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    RobotAnswer seen;
    showAndDrive(c.title, [&] { c.show(c.text); return 0; }, {{"click", "--title", c.title, "--button", c.button}},
                 seen);
    if (!seen.parsed) {
      ADD_FAILURE() << "the robot read no window: " << seen.out << seen.err;
      continue;
    }
    const Json& s = seen.json;
    // Only line feeds were added, and only for display.
    EXPECT_EQ(texts(s).size(), 1u);
    if (!texts(s).empty()) {
      EXPECT_EQ(withoutLineFeeds(texts(s)[0]), withoutLineFeeds(c.text));
    }
    const RECT box = rectOf(s["rect"]), work = rectOf(s["work"]);
    EXPECT_TRUE(inside(box, work)) << seen.out;
    EXPECT_FALSE(s["buttons"].items.empty());
    for (const Json& b : s["buttons"].items) {
      EXPECT_TRUE(inside(rectOf(b["rect"]), box)) << b["text"].s << " lies outside the box: " << seen.out;
      EXPECT_TRUE(b["fits"].b) << b["text"].s;
    }
    expectWellPlaced(s);
  }
}

// What bringToFront saw of each window it was asked to raise.
struct FrontCall {
  std::string title;
  bool visible;
};
std::mutex frontMutex;
std::vector<FrontCall> frontCalls;

void recordFront(HWND hwnd) {
  wchar_t title[128];
  const int n = GetWindowTextW(hwnd, title, 128);
  std::lock_guard lock(frontMutex);
  frontCalls.push_back({fromWide(std::wstring(title, n > 0 ? n : 0)), IsWindowVisible(hwnd) != FALSE});
}

TEST(DialogFocusTest, BoxesAskForTheForegroundOnceTheyAreOnScreen) {
  win32ui::setDialogTestHooks({recordFront, nullptr});
  struct Case {
    const char* title;
    std::function<void()> show;
    std::vector<std::string> answer;  // after --title
    const char* focus;
  };
  // Only which window comes to the front is looked at here, not the answers.
  const Case cases[] = {
      {"前台一", [] { dialogs().askOkCancel("前台一", "问题", "好", "不", DialogIcon::warning); }, {"key", "--esc"},
       "button:好"},
      {"前台二", [] { dialogs().showInfo("前台二", "信息", std::nullopt, DialogIcon::information); },
       {"key", "--enter"}, nullptr},
      {"前台三", [] { (void)dialogs().askText("前台三", "请输入您的 API 密钥："); }, {"key", "--esc"}, "edit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    {
      std::lock_guard lock(frontMutex);
      frontCalls.clear();
    }
    std::vector<std::string> answer = {c.answer[0], "--title", c.title};
    answer.insert(answer.end(), c.answer.begin() + 1, c.answer.end());
    // Another program holds the foreground, as the browser does after the key stage opened it.
    HANDLE holder = startRobot({"hold", "--title", "浏览器", "--timeout-ms", "60000"});
    if (!holder) {
      ADD_FAILURE() << "the robot holding the foreground did not start";
      continue;
    }
    RobotAnswer held = waitFor("浏览器");
    EXPECT_TRUE(held.json["foreground"].b) << held.out << held.err;
    RobotAnswer seen;
    showAndDrive(c.title, [&] { c.show(); return 0; }, {answer}, seen);
    runRobot({"close", "--title", "浏览器"});
    WaitForSingleObject(holder, 10000);
    CloseHandle(holder);
    if (!seen.parsed) {
      ADD_FAILURE() << "the robot read no window: " << seen.out << seen.err;
      continue;
    }
    EXPECT_TRUE(seen.json["foreground"].b);
    EXPECT_TRUE(seen.json["active"].b);
    if (c.focus) {
      EXPECT_EQ(seen.json["focus"].s, c.focus);
    }
    std::lock_guard lock(frontMutex);
    EXPECT_EQ(frontCalls.size(), 1u);
    if (frontCalls.empty()) continue;
    EXPECT_EQ(frontCalls[0].title, c.title);
    EXPECT_TRUE(frontCalls[0].visible) << "asked for the foreground while still hidden";
  }
  win32ui::setDialogTestHooks({});
}

std::mutex dpiMutex;
std::vector<std::tuple<HWND, int, int>> dpiCalls;

BOOL WINAPI recordDpiBehavior(HWND hwnd, int mask, int values) {
  std::lock_guard lock(dpiMutex);
  dpiCalls.emplace_back(hwnd, mask, values);
  return TRUE;
}

int fontHeight(HWND control) {
  LOGFONTW lf{};
  const HFONT f = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  return f && GetObjectW(f, sizeof lf, &lf) ? std::abs(lf.lfHeight) : 0;
}

// Moves a window to a 144 DPI monitor as the system would announce it, with a suggested
// rectangle that is not quite what the dialog's own layout would choose.
void checkDpiChange(HWND hwnd) {
  ASSERT_NE(hwnd, nullptr);
  {
    std::lock_guard lock(dpiMutex);
    EXPECT_EQ(dpiCalls.size(), 1u) << "the dialog manager may rescale the dialog on top of our layout";
    if (!dpiCalls.empty()) {
      EXPECT_EQ(dpiCalls[0], std::make_tuple(hwnd, 1, 1));  // DDC_DISABLE_ALL, DDC_DISABLE_ALL
    }
  }
  RECT before;
  GetWindowRect(hwnd, &before);
  HWND firstChild = GetWindow(hwnd, GW_CHILD);
  const int fontBefore = fontHeight(firstChild);
  const RECT suggested{before.left + 40, before.top + 30, before.left + 40 + (before.right - before.left) * 3 / 2 + 7,
                       before.top + 30 + (before.bottom - before.top) * 3 / 2 + 5};
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT after;
  GetWindowRect(hwnd, &after);
  EXPECT_TRUE(EqualRect(&after, &suggested)) << after.left << "," << after.top << "," << after.right << ","
                                             << after.bottom;
  EXPECT_GE(fontHeight(firstChild) * 2, fontBefore * 3 - 2) << "the controls were not laid out for 144 DPI";
  RECT client;
  GetClientRect(hwnd, &client);
  MapWindowPoints(hwnd, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
  for (HWND c = firstChild; c; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(c, &r);
    EXPECT_TRUE(inside(r, client)) << "a control lies outside the window after the change";
  }
}

TEST(DpiTest, OwnDialogsKeepTheirLayoutAndTakeTheSuggestedRectangle) {
  win32ui::setDialogTestHooks({nullptr, recordDpiBehavior});
  dpiCalls.clear();
  std::thread driver([] {
    EXPECT_EQ(waitFor("缩放一").exitCode, 0);
    checkDpiChange(FindWindowW(nullptr, L"缩放一"));
    RobotAnswer seen = waitFor("缩放一");
    for (const Json& b : seen.json["buttons"].items) EXPECT_TRUE(inside(rectOf(b["rect"]), rectOf(seen.json["rect"])));
    EXPECT_EQ(runRobot({"key", "--title", "缩放一", "--esc"}).exitCode, 0);
  });
  EXPECT_EQ(dialogs().askText("缩放一", "请输入您的 API 密钥：").result, DialogResult::canceled);
  driver.join();

  dpiCalls.clear();
  ProgressHandle p = dialogs().openProgress("缩放二", 100);
  ASSERT_TRUE(p.opened);
  p.setText("正在下载安装包… 42%");
  checkDpiChange(FindWindowW(nullptr, L"缩放二"));
  p.close();
  win32ui::setDialogTestHooks({});
}

TEST(ProgressWindowTest, OkIsEnabledOnlyAtTheMaximumAndClosesTheWindow) {
  ProgressHandle p = dialogs().openProgress("下载进度", 200);
  ASSERT_TRUE(p.opened);
  RobotAnswer seen = waitFor("下载进度");
  ASSERT_TRUE(seen.parsed) << seen.err;
  EXPECT_EQ(seen.json["kind"].s, "progress");
  EXPECT_EQ(texts(seen.json), std::vector<std::string>{""});
  EXPECT_EQ(seen.json["progress"]["pos"].asInt(), 0);
  EXPECT_EQ(seen.json["progress"]["max"].asInt(), 200);
  EXPECT_EQ(buttonTexts(seen.json), std::vector<std::string>{"OK"});
  EXPECT_FALSE(seen.json["buttons"][0]["enabled"].b);
  expectWellPlaced(seen.json);

  p.setText("正在下载 99%");
  p.setValue(199);
  seen = waitFor("下载进度", {"--contains", "99%"});
  EXPECT_EQ(seen.json["progress"]["pos"].asInt(), 199);
  EXPECT_FALSE(seen.json["buttons"][0]["enabled"].b);

  p.setValue(200);
  seen = waitFor("下载进度");
  EXPECT_EQ(texts(seen.json), std::vector<std::string>{"正在下载 99%"});
  EXPECT_TRUE(seen.json["buttons"][0]["enabled"].b);
  EXPECT_EQ(runRobot({"click", "--title", "下载进度", "--button", "OK"}).exitCode, 0);
  EXPECT_EQ(runRobot({"gone", "--title", "下载进度", "--timeout-ms", "10000"}).exitCode, 0);
  p.setText("too late");  // the window is gone: nothing happens
  p.setValue(5);
  p.close();
}

TEST(ProgressWindowTest, MaximumZeroMeansAHundredAndCloseWaitsForTheWindow) {
  ProgressHandle p = dialogs().openProgress("检测进度", 0);
  ASSERT_TRUE(p.opened);
  p.setValue(100);
  RobotAnswer seen = waitFor("检测进度");
  EXPECT_EQ(seen.json["progress"]["max"].asInt(), 100);
  EXPECT_TRUE(seen.json["buttons"][0]["enabled"].b);
  p.close();
  EXPECT_EQ(FindWindowW(nullptr, L"检测进度"), nullptr);
  p.close();  // again: returns at once
}

TEST(ProgressWindowTest, TheCloseBoxClosesOnlyTheWindow) {
  ProgressHandle p = dialogs().openProgress("安装进度", 100);
  ASSERT_TRUE(p.opened);
  EXPECT_EQ(runRobot({"close", "--title", "安装进度"}).exitCode, 0);
  EXPECT_EQ(runRobot({"gone", "--title", "安装进度", "--timeout-ms", "10000"}).exitCode, 0);
  p.setText("still working");
  p.setValue(100);
  EXPECT_EQ(FindWindowW(nullptr, L"安装进度"), nullptr);
  p.close();
}

TEST(RunWithProgressWindowTest, ClosingTheWindowByHandDoesNotShortenTheTask) {
  std::atomic<bool> closedByHand{false}, finished{false};
  std::thread driver([&] {
    // The dots run on the real window before the user closes it.
    RobotAnswer seen = waitFor("处理中", {"--contains", "正在处理..."});
    EXPECT_EQ(seen.exitCode, 0) << seen.err;
    EXPECT_EQ(texts(seen.json), std::vector<std::string>{"正在处理..."});
    EXPECT_EQ(runRobot({"close", "--title", "处理中"}).exitCode, 0);
    EXPECT_EQ(runRobot({"gone", "--title", "处理中", "--timeout-ms", "10000"}).exitCode, 0);
    closedByHand = true;
  });
  const Status s = runWithProgress(dialogs().openProgress, "处理中", "正在处理", [&]() -> Status {
    for (int i = 0; i < 600 && !closedByHand; ++i) Sleep(100);
    Sleep(300);  // work goes on after the window is gone
    finished = true;
    return makeError("任务自己的错误");
  });
  driver.join();
  EXPECT_TRUE(closedByHand);
  EXPECT_TRUE(finished);
  ASSERT_TRUE(s.failed());
  EXPECT_EQ(s->message, "任务自己的错误");
}

TEST(VisualStyleTest, CommonControlsVersionSixComesFromTheSideBySideStore) {
  {
    win32ui::ThreadDialogScope scope;
  }
  EXPECT_TRUE(win32ui::visualStylesActive());
  std::wstring path = win32ui::commonControlsPath();
  for (auto& c : path) c = static_cast<wchar_t>(towlower(c));
  EXPECT_NE(path.find(L"\\winsxs\\"), std::wstring::npos) << fromWide(path);
  EXPECT_NE(path.find(L"common-controls"), std::wstring::npos) << fromWide(path);
}

}  // namespace
}  // namespace tw
