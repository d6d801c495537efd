// The simulated tasklist: "/NH /FO CSV" rows for the processes of the machine state.
#include <windows.h>

#include "sim.h"

int wmain() {
  const sim::Call call = sim::currentCall("tasklist");
  const auto& a = call.argv;
  if (!(a.size() == 4 && a[1] == "/NH" && a[2] == "/FO" && a[3] == "CSV")) {
    sim::journal(call, {{"match", sim::Json::str("unexpected")}});
    sim::writeErr("simtools tasklist: unexpected arguments:\r\n" + call.cmdline + "\r\n");
    return sim::simUnexpectedExit;
  }
  sim::journal(call, {{"match", sim::Json::str("list")}});
  sim::Json state;
  {
    sim::StateLock lock;
    state = sim::loadState();
  }
  std::string out;
  unsigned pid = 1000;
  for (const sim::Process& p : sim::stateProcesses(state))
    out += "\"" + p.name + "\",\"" + std::to_string(pid += 4) + "\",\"Console\",\"1\",\"12,345 K\"\r\n";
  sim::writeOut(out);
  return 0;
}
