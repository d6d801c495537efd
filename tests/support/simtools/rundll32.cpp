// The simulated rundll32: "url.dll,FileProtocolHandler <url>" records the page the wizard
// wanted the browser to show.
#include <windows.h>

#include "sim.h"

using sim::Json;

int wmain() {
  const sim::Call call = sim::currentCall("rundll32");
  const auto& a = call.argv;
  if (a.size() != 3 || a[1] != "url.dll,FileProtocolHandler") {
    sim::journal(call, {{"match", Json::str("unexpected")}});
    sim::writeErr("simtools rundll32: unexpected arguments:\r\n" + call.cmdline + "\r\n");
    return sim::simUnexpectedExit;
  }
  sim::journal(call, {{"match", Json::str("openUrl")}, {"url", Json::str(a[2])}});
  sim::StateLock lock;
  Json state = sim::loadState();
  auto opened = sim::stateList(state, "opened_urls");
  opened.push_back(a[2]);
  state.set("opened_urls", sim::listJson(opened));
  sim::saveState(state);
  return 0;
}
