// The program's switches, read once in main: what to run (the wizard, the uninstall, the usage or
// the licence texts) and how (with or without windows, where the key and an extra log copy come
// from). Installers' conventions: case-insensitive names, "/" or "-" before them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tw {

enum class Action { wizard, uninstall, usage, licenses };

// How much of the program a person sees: every dialog, only the progress windows, or nothing.
enum class Presence { interactive, passive, quiet };

struct CommandLine {
  Action action = Action::wizard;
  Presence presence = Presence::interactive;
  std::optional<std::string> keyFile;  // "/keyfile <path>": the key, read from a file
  bool deleteKeyFile = false;          // "/deletekeyfile": remove that file once the run has succeeded
  bool closeApps = false;              // "/closeapps": a running app may be stopped without asking
  bool skipKeyCheck = false;           // "/skipkeycheck": a key the relay cannot be asked about goes on
  std::optional<std::string> logCopy;  // "/log <path>": a copy of the diagnostic log for a management tool

  bool unattended() const { return presence != Presence::interactive; }
};

// A command line that cannot be run: why (for the log and the usage dialog, never holding a key),
// and whether the run asked for no windows, so that it is refused without one.
struct CommandLineError {
  std::string reason;
  Presence presence = Presence::interactive;
};

// args excludes the program's own name.
[[nodiscard]] std::expected<CommandLine, CommandLineError> parseCommandLine(const std::vector<std::string>& args);

// The switches as the usage dialog lists them.
extern const char* const usageText;

}  // namespace tw
