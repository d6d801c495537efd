#include <gtest/gtest.h>

#include "flow/command_line.h"

namespace tw {
namespace {

TEST(CommandLineTest, SwitchesAreReadWhateverTheirCaseAndLeadingCharacter) {
  const auto cl = parseCommandLine({"-QUIET", "/KeyFile", "C:\\Keys\\Team Key.txt", "/deleteKeyFile", "-CloseApps",
                                    "/skipkeycheck", "/LOG=D:\\Logs\\Run.LOG"});
  ASSERT_TRUE(cl.has_value()) << cl.error().reason;
  EXPECT_EQ(cl->action, Action::wizard);
  EXPECT_EQ(cl->presence, Presence::quiet);
  EXPECT_EQ(cl->keyFile, "C:\\Keys\\Team Key.txt");  // a value keeps its case and spaces
  EXPECT_TRUE(cl->deleteKeyFile);
  EXPECT_TRUE(cl->closeApps);
  EXPECT_TRUE(cl->skipKeyCheck);
  EXPECT_EQ(cl->logCopy, "D:\\Logs\\Run.LOG");
}

TEST(CommandLineTest, ActionsAndPresence) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    Presence presence;
  } cases[] = {
      {{}, Action::wizard, Presence::interactive},
      {{"/uninstall"}, Action::uninstall, Presence::interactive},
      {{"/uninstall", "/quiet"}, Action::uninstall, Presence::quiet},
      {{"-Uninstall", "-Q"}, Action::uninstall, Presence::quiet},
      {{"/passive"}, Action::wizard, Presence::passive},
      {{"/passive", "/quiet"}, Action::wizard, Presence::quiet},  // the quieter one wins
      {{"/?"}, Action::usage, Presence::interactive},
      {{"/licenses"}, Action::licenses, Presence::interactive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto cl = parseCommandLine(c.args);
    if (!cl) {
      ADD_FAILURE() << "refused: " << cl.error().reason;
      continue;
    }
    EXPECT_EQ(cl->action, c.action);
    EXPECT_EQ(cl->presence, c.presence);
  }
}

TEST(CommandLineTest, RefusalsKnowWhetherAWindowMayShowAndNeverRepeatTheArgument) {
  struct Case {
    std::vector<std::string> args;
    Presence presence;
  } cases[] = {
      {{"/frobnicate"}, Presence::interactive},
      {{"qm-secret-key-123"}, Presence::interactive},  // a key pasted as a bare argument
      {{"/key=qm-secret-key-123", "/quiet"}, Presence::quiet},
      {{"/quiet", "-KEY:qm-secret-key-123"}, Presence::quiet},
      {{"/key", "qm-secret-key-123"}, Presence::interactive},
      {{"/keyfile"}, Presence::interactive},
      {{"/passive", "/log"}, Presence::passive},
      {{"/deletekeyfile", "/quiet"}, Presence::quiet},  // nothing to delete without a key file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto cl = parseCommandLine(c.args);
    if (cl) {
      ADD_FAILURE() << "accepted";
      continue;
    }
    EXPECT_EQ(cl.error().presence, c.presence);
    EXPECT_FALSE(cl.error().reason.empty());
    EXPECT_EQ(cl.error().reason.find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace tw
