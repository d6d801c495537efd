// The wizard's configuration step and the uninstall's undo of it, on the Codex home that
// CODEX_HOME or USERPROFILE names, for checks written in other languages:
//   codex_home_tool relay-base            the relay address compiled in
//   codex_home_tool write <key> <record>  writeConfig; the run is added to the record file
//   codex_home_tool undo <record>         config.toml, auth.json and the skill files taken back
// Exit status 0 on success, 1 with the error on standard error.
#include <cstdio>
#include <iostream>
#include <string>

#include "base/file_io.h"
#include "base/settings.h"
#include "config/install_record.h"
#include "config/undo_files.h"
#include "config/write_config.h"

namespace {

int failWith(const std::string& text) {
  std::cerr << text << "\n";
  return 1;
}

int write(const std::string& key, const std::string& recordPath) {
  tw::InstallRecord run;
  const tw::Status written = tw::writeConfig(key, &run);
  // A later run keeps what was there before the first, as the wizard's record does.
  const tw::Result<std::optional<std::string>> earlier = tw::readFileIfPresent(recordPath);
  if (!earlier) return failWith(earlier.error().message);
  if (*earlier) {
    const tw::Result<tw::InstallRecord> parsed = tw::parseInstallRecord(**earlier);
    if (!parsed) return failWith(parsed.error().message);
    run = tw::mergeInstallRecords(*parsed, run);
  }
  if (tw::Status s = tw::writeWholeFile(recordPath, tw::serializeInstallRecord(run), 0600); s.failed())
    return failWith(s->message);
  return written.failed() ? failWith(written->message) : 0;
}

int undo(const std::string& recordPath) {
  const tw::Result<std::string> text = tw::readWholeFile(recordPath);
  if (!text) return failWith(text.error().message);
  const tw::Result<tw::InstallRecord> record = tw::parseInstallRecord(*text);
  if (!record) return failWith(record.error().message);
  const tw::Result<tw::CodexHome> home = tw::findCodexHome();
  if (!home) return failWith(home.error().message);
  int rc = 0;
  for (const tw::StepOutcome& o : {tw::undoConfigFile(home->path, *record), tw::undoAuthFile(home->path, *record),
                                   tw::removeSkillFiles(home->path, *record)}) {
    std::cout << o.text << "\n";
    if (o.state == tw::StepOutcome::failed) rc = 1;
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "relay-base" && argc == 2) {
    std::cout << tw::relayApiBase << "\n";
    return 0;
  }
  if (command == "write" && argc == 4) return write(argv[2], argv[3]);
  if (command == "undo" && argc == 3) return undo(argv[2]);
  std::fprintf(stderr, "usage: %s relay-base | write <key> <record> | undo <record>\n", argv[0]);
  return 2;
}
