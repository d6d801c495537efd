#include "ui/progress_task.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace tw {
namespace {

constexpr std::chrono::milliseconds tickPeriod{500};

// What the calling thread waits on: the one-slot result queue and the ticker's pending tick.
// A tick is handed over one at a time (the ticker waits until it was taken), so ticks never
// pile up behind a slow window and a virtual clock in tests sees each tick handled in order.
struct Mailbox {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Status> result;
  unsigned long long ticksPosted = 0, ticksHandled = 0;
  bool done = false;  // the caller has left its loop; further ticks are refused

  bool postTick() {
    std::unique_lock lock(m);
    if (done) return false;
    const auto n = ++ticksPosted;
    cv.notify_all();
    cv.wait(lock, [&] { return ticksHandled >= n || done; });
    return !done;
  }

  void postResult(Status s) {
    std::lock_guard lock(m);
    result = std::move(s);
    cv.notify_all();
  }
};

}  // namespace

StartTicker steadyTicker() {
  return [](std::chrono::milliseconds period, std::function<bool()> onTick) -> std::function<void()> {
    struct State {
      std::mutex m;
      std::condition_variable cv;
      bool stop = false;
    };
    auto state = std::make_shared<State>();
    auto thread = std::make_shared<std::thread>([state, period, onTick = std::move(onTick)] {
      auto next = std::chrono::steady_clock::now() + period;
      for (;;) {
        {
          std::unique_lock lock(state->m);
          if (state->cv.wait_until(lock, next, [&] { return state->stop; })) return;
        }
        if (!onTick()) return;
        // A tick handed over late is not followed by a burst of catch-up ticks.
        next = std::max(next + period, std::chrono::steady_clock::now());
      }
    });
    return [state, thread] {
      {
        std::lock_guard lock(state->m);
        state->stop = true;
      }
      state->cv.notify_all();
      if (thread->joinable()) thread->join();
    };
  };
}

Status runWithProgress(const OpenProgress& open, const std::string& title, const std::string& text,
                       const std::function<Status()>& task) {
  return runWithProgress(open, steadyTicker(), title, text, task);
}

Status runWithProgress(const OpenProgress& open, const StartTicker& ticker, const std::string& title,
                       const std::string& text, const std::function<Status()>& task) {
  ProgressHandle window = open ? open(title, 0) : ProgressHandle{};
  if (window.opened) window.setText(text);

  auto box = std::make_shared<Mailbox>();
  auto work = [box, &task] {
    Status s;
    try {
      s = task();
    } catch (const std::exception& e) {
      s = makeError(e.what());
    } catch (...) {
      s = makeError("unknown failure");
    }
    box->postResult(std::move(s));
  };
  std::thread worker;
  try {
    worker = std::thread(work);
  } catch (const std::system_error&) {
    work();  // no thread to be had: the task still runs, only without animation
  }

  std::function<void()> stopTicker = ticker(tickPeriod, [box] { return box->postTick(); });
  int dots = 0;
  Status result;
  {
    std::unique_lock lock(box->m);
    for (;;) {
      box->cv.wait(lock, [&] { return box->result.has_value() || box->ticksHandled < box->ticksPosted; });
      if (box->result) {
        result = std::move(*box->result);
        break;
      }
      lock.unlock();
      if (window.opened) {
        dots = (dots + 1) % 4;
        window.setText(text + std::string(static_cast<size_t>(dots), '.'));
      }
      lock.lock();
      ++box->ticksHandled;
      box->cv.notify_all();  // the ticker waits until its tick was shown
    }
    box->done = true;
    box->cv.notify_all();
  }
  stopTicker();
  if (worker.joinable()) worker.join();
  if (window.opened) window.close();
  return result;
}

}  // namespace tw
