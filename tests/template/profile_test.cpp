#include <gtest/gtest.h>

#include "base/fs_path.h"
#include "base/text.h"
#include "support/test_files.h"
#include "template/profile.h"

namespace tw {
namespace {

using testing::ProfileHome;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clock that moves only when the code under test sleeps.
struct VirtualClock {
  std::chrono::steady_clock::time_point t{};
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> onSleep = [] {};
  WaitClock clock() {
    return WaitClock{[this] { return t; },
                     [this](std::chrono::milliseconds d) {
                       sleeps.push_back(d);
                       t += d;
                       onSleep();
                     }};
  }
};

TEST(ProfileTest, CandidatesFollowTheEnvironmentInTheirFixedOrder) {
  ProfileHome home;
  EXPECT_EQ(codexProfileCandidates(), (std::vector<std::string>{pathToUtf8(home.first), pathToUtf8(home.second)}));

  testing::unsetEnv("LOCALAPPDATA");
  const auto relative = fs::path("Packages") / "OpenAI.Codex_2p2nqsd0c76g0" / "LocalCache" / "Roaming" / "Codex" / "web" / "Codex";
  EXPECT_EQ(codexProfileCandidates()[1], pathToUtf8(relative));
}

TEST(ProfileTest, TheProfileDirectoryIsTheFirstCandidateThatExists) {
  ProfileHome home;
  EXPECT_EQ(codexProfileDir(), pathToUtf8(home.first)) << "neither exists";
  fs::create_directories(home.second);
  EXPECT_EQ(codexProfileDir(), pathToUtf8(home.second));
  fs::create_directories(home.first.parent_path());
  testing::writeFile(home.first, "a file will do");
  EXPECT_EQ(codexProfileDir(), pathToUtf8(home.first));
}

TEST(ProfileTest, TheWaitLooksAtOnceThenOnceASecondUntilTheMarkerAppears) {
  ProfileHome home;
  // First candidate exists without the marker; the app creates it under the second after 5 s.
  fs::create_directories(home.first / "Default");
  VirtualClock vc;
  vc.onSleep = [&] {
    if (vc.sleeps.size() == 5) ProfileHome::makeMarker(home.second);
  };
  EXPECT_TRUE(waitForCodexProfile(90s, vc.clock()));
  EXPECT_EQ(vc.sleeps, std::vector<std::chrono::milliseconds>(5, 1000ms));
  EXPECT_EQ(home.tmp.logLines(), std::vector<std::string>{"profile 位置：" + pathToUtf8(home.second)});
  EXPECT_EQ(codexProfileDir(), pathToUtf8(home.first)) << "the injection still uses the first existing candidate";

  // Already there: found by the first look, without a pause.
  VirtualClock at0;
  EXPECT_TRUE(waitForCodexProfile(90s, at0.clock()));
  EXPECT_TRUE(at0.sleeps.empty());
}

TEST(ProfileTest, NoLookAfterTheDeadlineAndEveryPlaceIsLoggedOnTimeOut) {
  for (auto [limit, found] : {std::pair{3500ms, false}, std::pair{4500ms, true}}) {
    ProfileHome home;
    VirtualClock vc;
    // The marker turns up at 4 s: a look then happens only when the limit is beyond 4 s.
    vc.onSleep = [&] {
      if (vc.sleeps.size() == 4) ProfileHome::makeMarker(home.first);
    };
    EXPECT_EQ(waitForCodexProfile(limit, vc.clock()), found) << limit.count();
    EXPECT_EQ(vc.sleeps.size(), 4u) << limit.count();
    if (!found) {
      EXPECT_EQ(home.tmp.logLines(), (std::vector<std::string>{"以下位置均未出现 profile：", "  " + pathToUtf8(home.first),
                                                               "  " + pathToUtf8(home.second)}));
    }
  }
}

}  // namespace
}  // namespace tw
