// Which file a program name stands for, on a table of machines: PATH only, absolute entries only,
// PATHEXT's order, no batch files.
#include "host/program_search.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tw {
namespace {

struct Machine {
  const char* path;
  const char* pathext;
  std::set<std::string> files;
};

TEST(ProgramSearch, Table) {
  const char* const stdExt = ".COM;.EXE;.BAT;.CMD;.VBS;.JS";
  const struct {
    const char* what;
    Machine machine;
    const char* program;
    const char* found;  // nullptr: not found
  } cases[] = {
      {"the first entry that has it", {"C:\\a;C:\\b", stdExt, {"C:\\b\\powershell.exe", "C:\\a\\other.exe"}},
       "powershell", "C:\\b\\powershell.exe"},
      {"PATH order wins over extension order", {"C:\\a;C:\\b", stdExt, {"C:\\a\\tool.exe", "C:\\b\\tool.com"}},
       "tool", "C:\\a\\tool.exe"},
      {"PATHEXT order within a folder", {"C:\\a", ".EXE;.COM", {"C:\\a\\tool.com", "C:\\a\\tool.exe"}}, "tool",
       "C:\\a\\tool.exe"},
      {"the other order", {"C:\\a", ".COM;.EXE", {"C:\\a\\tool.com", "C:\\a\\tool.exe"}}, "tool", "C:\\a\\tool.com"},
      {"a relative entry is skipped", {".;tools;C:\\b", stdExt, {".\\tool.exe", "tools\\tool.exe", "C:\\b\\tool.exe"}},
       "tool", "C:\\b\\tool.exe"},
      {"drive-relative and rooted entries are relative too", {"C:tools;\\tools", stdExt, {"C:tools\\tool.exe", "\\tools\\tool.exe"}},
       "tool", nullptr},
      {"a batch file is never found", {"C:\\a;C:\\b", stdExt, {"C:\\a\\tool.bat", "C:\\a\\tool.cmd", "C:\\b\\tool.exe"}},
       "tool", "C:\\b\\tool.exe"},
      {"not even named with its extension", {"C:\\a", stdExt, {"C:\\a\\tool.bat"}}, "tool.bat", nullptr},
      {"nor in lower case", {"C:\\a", ".com;.exe;.bat", {"C:\\a\\tool.bat"}}, "tool", nullptr},
      {"a name with its own extension", {"C:\\a", stdExt, {"C:\\a\\explorer.exe"}}, "explorer.exe", "C:\\a\\explorer.exe"},
      {"an extension not in PATHEXT is not taken as is", {"C:\\a", stdExt, {"C:\\a\\url.dll", "C:\\a\\url.dll.exe"}},
       "url.dll", "C:\\a\\url.dll.exe"},
      {"quoted entries", {"\"C:\\Program Files\\x\";C:\\b", stdExt, {"C:\\Program Files\\x\\tool.exe"}}, "tool",
       "C:\\Program Files\\x\\tool.exe"},
      {"empty entries", {";;C:\\b;", ";.EXE;;", {"C:\\b\\tool.exe"}}, "tool", "C:\\b\\tool.exe"},
      {"an entry ending in a separator", {"C:\\b\\", stdExt, {"C:\\b\\tool.exe"}}, "tool", "C:\\b\\tool.exe"},
      {"a UNC entry", {"\\\\srv\\share\\bin", stdExt, {"\\\\srv\\share\\bin\\tool.exe"}}, "tool",
       "\\\\srv\\share\\bin\\tool.exe"},
      {"no PATHEXT: .com and .exe", {"C:\\a", "", {"C:\\a\\tool.exe", "C:\\a\\tool.bat"}}, "tool", "C:\\a\\tool.exe"},
      {"PATHEXT of batch files only: .com and .exe", {"C:\\a", ".BAT;.CMD", {"C:\\a\\tool.com"}}, "tool",
       "C:\\a\\tool.com"},
      {"an absolute path is taken without PATH", {"C:\\a", stdExt, {"D:\\x\\tool.exe"}}, "D:\\x\\tool", "D:\\x\\tool.exe"},
      {"a relative path never", {"C:\\a", stdExt, {"C:\\a\\sub\\tool.exe", "sub\\tool.exe"}}, "sub\\tool", nullptr},
      {"nor one with forward slashes", {"C:\\a", stdExt, {"./tool.exe"}}, "./tool", nullptr},
      {"no PATH at all", {"", stdExt, {"tool.exe"}}, "tool", nullptr},
      {"an empty name", {"C:\\a", stdExt, {"C:\\a\\.exe"}}, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramSearchInput in{c.machine.path, c.machine.pathext,
                          [&](const std::string& p) { return c.machine.files.count(p) > 0; }};
    const std::optional<std::string> found = findProgramOnPath(c.program, in);
    if (c.found) {
      EXPECT_EQ(found.value_or("<none>"), c.found);
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace tw
