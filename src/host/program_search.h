// Which file a program name stands for: the rule every program the wizard starts is found by,
// kept apart from the system calls so that it can be tested on any host.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// What the search reads from the machine: the values of PATH and PATHEXT, and whether a path
// names an existing file (not a folder).
struct ProgramSearchInput {
  std::string path;
  std::string pathext;
  std::function<bool(const std::string&)> isFile;
};

// The full path of `program`, a bare name ("powershell") or an absolute path, found through PATH
// only: never the current folder nor the wizard's own (it is started from Downloads, where a
// planted powershell.exe would otherwise run), and no relative PATH entry, for the same reason.
// Extensions are tried in PATHEXT's order (".com;.exe" when it names none); batch files (.bat,
// .cmd) are never found, since cmd.exe would read their arguments again. Entries may be quoted;
// empty ones are skipped. nullopt when nothing is found.
[[nodiscard]] std::optional<std::string> findProgramOnPath(std::string_view program, const ProgramSearchInput& in);

}  // namespace tw
