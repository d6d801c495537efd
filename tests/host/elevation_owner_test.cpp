// The elevated firewall repair as the wizard wires it (under Wine, with a real progress window):
// the consent prompt is asked for on behalf of the progress window on screen, and a declined
// prompt ends in the firewall error like a repair that did nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/file_io.h"
#include "base/log.h"
#include "base/text.h"
#include "flow/operations_win32.h"
#include "host/environment_checks.h"

namespace tw {
namespace {

TEST(ElevationOwner, PromptBelongsToTheVisibleProgressWindowAndADeclinedOneIsTheFirewallError) {
  setDebugLogPath({});
  HostDeps host = systemHostDeps();
  std::vector<std::string> runs;
  host.run = [&](const ProcessSpec& job) {
    runs.push_back(job.args.size() > 1 ? job.args[1] : "");
    ProcessResult r;
    if (runs.back() == "-Command") r.output = "Stopped\r\n";  // the service never starts
    return r;
  };
  struct Seen {
    HWND owner = nullptr, byTitle = nullptr;
    bool visible = false;
    std::string title;
  };
  std::vector<Seen> seen;
  host.runElevated = [&](const ElevatedSpec& e) -> Status {
    Seen s;
    s.owner = static_cast<HWND>(e.ownerWindow);
    s.byTitle = FindWindowW(nullptr, L"正在检查安装环境");
    if (s.owner) {
      s.visible = IsWindowVisible(s.owner);
      wchar_t title[128] = {};
      GetWindowTextW(s.owner, title, 128);
      s.title = fromWide(title);
    }
    seen.push_back(s);
    // What ShellExecuteExW gives when the user answers No (ERROR_CANCELLED).
    return makeError("start \"powershell\": " + windowsErrorText(ERROR_CANCELLED));
  };
  const Operations op = windowsOperations(host);

  const Status s = op.runWithProgress("正在检查安装环境", "正在检查系统服务，请稍候", op.ensureFirewallServiceRunning);
  ASSERT_TRUE(s.failed());
  EXPECT_EQ(s->message, firewallError);
  EXPECT_EQ(runs, (std::vector<std::string>{"-Command", "-EncodedCommand", "-Command", "-Command"}));
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_NE(seen[0].byTitle, nullptr) << "the progress window was not on screen";
  EXPECT_EQ(seen[0].owner, seen[0].byTitle);
  EXPECT_TRUE(seen[0].visible);
  EXPECT_EQ(seen[0].title, "正在检查安装环境");

  // Once that window is gone it is nobody's owner: outside a progress window the request has none.
  runs.clear();
  EXPECT_TRUE(op.ensureFirewallServiceRunning().failed());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].owner, nullptr);
  EXPECT_EQ(seen[1].byTitle, nullptr);
}

}  // namespace
}  // namespace tw
