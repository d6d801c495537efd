#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ui/progress_task.h"

namespace tw {
namespace {

using std::chrono::milliseconds;

// Everything the window and the ticker saw, in order.
struct Journal {
  std::mutex m;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard lock(m);
    events.push_back(std::move(e));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(m);
    return events;
  }
};

OpenProgress fakeWindow(Journal& j, bool opens = true) {
  return [&j, opens](const std::string& title, int maximum) {
    j.add("open " + title + " " + std::to_string(maximum));
    ProgressHandle h;
    h.opened = opens;
    h.setText = [&j](const std::string& t) { j.add("text " + t); };
    h.setValue = [&j](int v) { j.add("value " + std::to_string(v)); };
    h.close = [&j] { j.add("close"); };
    return h;
  };
}

// A ticker on virtual time: the task moves the clock, and every tick that falls due is handed
// over (and shown) before advance returns.
struct VirtualClock {
  explicit VirtualClock(Journal& j) : journal(j) {}
  Journal& journal;
  std::mutex m;
  std::condition_variable cv;
  std::function<bool()> onTick;
  milliseconds period{0}, now{0}, next{0};
  bool running = false;

  StartTicker ticker() {
    return [this](milliseconds p, std::function<bool()> tick) -> std::function<void()> {
      {
        std::lock_guard lock(m);
        period = p;
        next = now + p;
        onTick = std::move(tick);
        running = true;
      }
      cv.notify_all();
      return [this] {
        std::lock_guard lock(m);
        running = false;
        journal.add("ticker stopped");
      };
    };
  }

  void advance(milliseconds d) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return running; });  // the worker may start before the ticker
    const milliseconds target = now + d;
    while (running && next <= target) {
      now = next;
      next += period;
      auto tick = onTick;
      lock.unlock();
      tick();
      lock.lock();
    }
    now = target;
  }
};

TEST(RunWithProgressTest, DotsFollowTheVirtualClock) {
  struct Case {
    int taskMs;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {0, {"检测中"}},
      {499, {"检测中"}},
      {500, {"检测中", "检测中."}},
      {2000, {"检测中", "检测中.", "检测中..", "检测中...", "检测中"}},
      {2600, {"检测中", "检测中.", "检测中..", "检测中...", "检测中", "检测中."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taskMs);
    Journal j;
    VirtualClock clock(j);
    const Status s = runWithProgress(fakeWindow(j), clock.ticker(), "Tarnwell", "检测中", [&] {
      clock.advance(milliseconds(c.taskMs));
      return Status{};
    });
    EXPECT_FALSE(s.failed());
    std::vector<std::string> want = {"open Tarnwell 0"};
    for (const auto& t : c.texts) want.push_back("text " + t);
    want.push_back("ticker stopped");
    want.push_back("close");
    EXPECT_EQ(j.all(), want);
  }
}

TEST(RunWithProgressTest, ReturnsTheTasksErrorOnlyAfterTheWindowIsClosed) {
  Journal j;
  VirtualClock clock(j);
  std::atomic<bool> taskDone{false};
  const Status s = runWithProgress(fakeWindow(j), clock.ticker(), "标题", "正在安装", [&] {
    clock.advance(milliseconds(700));
    taskDone = true;
    return Status{wrapError("安装失败：", makeError("exit 1"))};
  });
  ASSERT_TRUE(s.failed());
  EXPECT_EQ(s->message, "安装失败：exit 1");
  ASSERT_TRUE(s->cause);
  EXPECT_EQ(s->cause->message, "exit 1");
  EXPECT_TRUE(taskDone);
  const auto ev = j.all();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), "close");
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "close"), 1);
}

TEST(RunWithProgressTest, WithoutAWindowTheTaskStillRunsAndNothingIsShown) {
  Journal j;
  VirtualClock clock(j);
  bool ran = false;
  const Status s = runWithProgress(fakeWindow(j, /*opens=*/false), clock.ticker(), "t", "x", [&] {
    clock.advance(milliseconds(1600));
    ran = true;
    return Status{makeError("磁盘已满")};
  });
  EXPECT_TRUE(ran);
  ASSERT_TRUE(s.failed());
  EXPECT_EQ(s->message, "磁盘已满");
  EXPECT_EQ(j.all(), (std::vector<std::string>{"open t 0", "ticker stopped"}));
}

TEST(RunWithProgressTest, ATaskThatThrowsBecomesAnError) {
  Journal j;
  VirtualClock clock(j);
  const Status s = runWithProgress(fakeWindow(j), clock.ticker(), "t", "x",
                                   []() -> Status { throw std::runtime_error("bad"); });
  ASSERT_TRUE(s.failed());
  EXPECT_EQ(s->message, "bad");
  EXPECT_EQ(j.all().back(), "close");
}

TEST(SteadyTickerTest, TicksUntilStoppedAndNeverAfter) {
  std::atomic<int> ticks{0};
  std::mutex m;
  std::condition_variable cv;
  auto stop = steadyTicker()(milliseconds(5), [&] {
    ticks++;
    cv.notify_all();
    return true;
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ticks >= 3; });
  }
  stop();
  const int seen = ticks;
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(ticks, seen);
}

TEST(SteadyTickerTest, StopsWhenTheConsumerIsGone) {
  std::atomic<int> ticks{0};
  std::atomic<bool> refused{false};
  auto stop = steadyTicker()(milliseconds(2), [&] {
    ticks++;
    refused = true;
    return false;
  });
  while (!refused) std::this_thread::yield();
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(ticks, 1);
  stop();  // joins a thread that already ended
}

TEST(RunWithProgressTest, RealTickerShowsTheTextAtOnceAndClosesAfterAQuickTask) {
  Journal j;
  const Status s = runWithProgress(fakeWindow(j), "t", "请稍候", [] { return Status{}; });
  EXPECT_FALSE(s.failed());
  const auto ev = j.all();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[0], "open t 0");
  EXPECT_EQ(ev[1], "text 请稍候");
  EXPECT_EQ(ev.back(), "close");
}

}  // namespace
}  // namespace tw
