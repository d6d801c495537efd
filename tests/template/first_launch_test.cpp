#include <gtest/gtest.h>

#include "support/test_files.h"
#include "template/first_launch.h"

namespace tw {
namespace {

using testing::TempDir;

struct Outcomes {
  bool launchFails = false, profileAppears = true, injectFails = false, verifyFails = false;
};

// Runs the task over recording fakes; returns the calls in order.
std::vector<std::string> run(const Outcomes& o) {
  std::vector<std::string> calls;
  FirstLaunchSteps steps{
      [&] { calls.push_back("kill"); },
      [&]() -> Status {
        calls.push_back("launch");
        return o.launchFails ? Status(makeError("系统找不到指定的文件。")) : ok;
      },
      [&](std::chrono::milliseconds limit) {
        calls.push_back("wait " + std::to_string(limit.count()));
        return o.profileAppears;
      },
      [&]() -> Status {
        calls.push_back("inject");
        return o.injectFails ? Status(makeError("Codex 配置目录不存在（profile 未生成）：stat x: gone")) : ok;
      },
      [&]() -> Status {
        calls.push_back("verify");
        return o.verifyFails ? Status(makeError("leveldb 仅 12 字节，远小于模板预期（可能未覆盖成功）")) : ok;
      },
      [&](std::chrono::milliseconds d) { calls.push_back("sleep " + std::to_string(d.count())); }};
  runFirstLaunchTask(steps);
  return calls;
}

TEST(FirstLaunchTest, EveryWayThroughTheTask) {
  using V = std::vector<std::string>;
  const V full = {"kill", "sleep 1000", "launch", "wait 90000", "sleep 3000", "kill", "sleep 2000", "inject", "verify"};
  struct Case {
    const char* what;
    Outcomes outcomes;
    V calls;
    V log;
  };
  const Case cases[] = {
      {"all well", {}, full,
       {"首次启动 Codex 以生成 profile", "profile 已生成", "开始注入中文模板", "中文模板注入完成并已校验"}},
      {"launch fails", {.launchFails = true}, {"kill", "sleep 1000", "launch"},
       {"首次启动 Codex 以生成 profile", "首次启动 Codex 失败：系统找不到指定的文件。"}},
      {"no profile in time", {.profileAppears = false, .injectFails = true},
       {"kill", "sleep 1000", "launch", "wait 90000", "sleep 3000", "kill", "sleep 2000", "inject"},
       {"首次启动 Codex 以生成 profile", "等待 profile 生成超时（90s），仍尝试注入", "开始注入中文模板",
        "注入中文模板失败：Codex 配置目录不存在（profile 未生成）：stat x: gone"}},
      {"check fails", {.verifyFails = true}, full,
       {"首次启动 Codex 以生成 profile", "profile 已生成", "开始注入中文模板",
        "中文模板注入后校验未通过：leveldb 仅 12 字节，远小于模板预期（可能未覆盖成功）"}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    EXPECT_EQ(run(c.outcomes), c.calls) << c.what;
    EXPECT_EQ(tmp.logLines(), c.log) << c.what;
  }
}

}  // namespace
}  // namespace tw
