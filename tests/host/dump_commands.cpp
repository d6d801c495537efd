// Prints every command text the wizard builds, filled with hostile values, as JSON for the
// PowerShell parse check: [{name, text, benign, values}], where "values" are the literals
// each inserted value must become and "benign" is the same command filled with plain values.
#include <cstdio>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/powershell.h"

namespace {

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

struct Case {
  std::string name, text, benign;
  std::vector<std::string> values;
};

}  // namespace

int main() {
  const std::vector<std::string> hostile = {
      "C:\\Users\\O'Neil\\Downloads\\ChatGPT-x64.msix",
      "C:\\Users\\O\u2019Neil \u2018q\u2019 \u201Alow\u201B\\AppData\\Roaming",
      "C:\\Users\\x'; Remove-Item -Recurse -Force C:\\; '\\a.msix",
      "C:\\Users\\x\u2019; Start-Process calc; \u2018\\a.msix",
      "C:\\Users\\$(Start-Process calc)\\$env:TEMP\\a.msix",
      "C:\\Users\\back`tick`\"quote\"\\;semi;\\a.msix",
      "C:\\Users\\张三 O'Neil\\AppData\\Roaming\\Quillmarsh\\chatgpt.ico",
      "'",
      "\u2019\u2019",
      "ends with quote'",
      "OpenAI.Codex_2p2nqsd0c76g0!App",
  };
  std::vector<Case> cases;
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"packageFamilyQuery", tw::packageFamilyQuery()},
           {"stopScript", tw::stopScript()},
           {"runningQuery", tw::runningQuery()},
           {"appVolumeQuery", tw::appVolumeQuery()},
           {"accountQuery", tw::accountQuery()},
           {"uacQuery", tw::uacQuery()},
           {"serviceStatusQuery", tw::serviceStatusQuery()},
           {"repairScript", tw::repairScript()},
           {"cleanupTaskRemovalScript", tw::cleanupTaskRemovalScript()},
       })
    cases.push_back({name, text, text, {}});
  // The task the clean-up tests in pwsh_parse_test.py register.
  const std::string program = "C:\\Users\\张三 O'Neil\\AppData\\Local\\Programs\\Quillmarsh\\CodexShortcutCleanup.exe";
  const std::string family = "OpenAI.Codex_2p2nqsd0c76g0";
  cases.push_back({"cleanupTaskScriptForProgram", tw::cleanupTaskScript(program, family),
                   tw::cleanupTaskScript("x", "y"), {"\"" + program + "\"", family}});
  cases.push_back({"cleanupTaskScriptWithoutFamily", tw::cleanupTaskScript(program, ""),
                   tw::cleanupTaskScript("x", ""), {"\"" + program + "\""}});
  // The activity id is checked to be a GUID before it is used; it is quoted all the same.
  const std::string activity = "7f96115d-0689-0002-f418-967f8906d201";
  cases.push_back({"deploymentLogQuery", tw::deploymentLogQuery(activity), tw::deploymentLogQuery("x"), {activity}});
  for (size_t i = 0; i < hostile.size(); ++i) {
    const std::string& v = hostile[i];
    const std::string& w = hostile[(i + 3) % hostile.size()];
    const std::string n = std::to_string(i);
    cases.push_back({"installCommand#" + n, tw::installCommand(v), tw::installCommand("x"), {v}});
    cases.push_back({"shortcutScriptIcon#" + n, tw::shortcutScript(v, w), tw::shortcutScript("x", "y"), {v, w + ", 0"}});
    cases.push_back({"shortcutScriptSearch#" + n, tw::shortcutScript(v, ""), tw::shortcutScript("x", ""), {v}});
    cases.push_back({"cleanupTaskScript#" + n, tw::cleanupTaskScript(v, w), tw::cleanupTaskScript("x", "y"),
                     {"\"" + v + "\"", w}});
  }

  std::string out = "[\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    out += " {\"name\": " + quote(c.name) + ", \"text\": " + quote(c.text) + ", \"benign\": " + quote(c.benign) +
           ", \"values\": [";
    for (size_t k = 0; k < c.values.size(); ++k) out += (k ? ", " : "") + quote(c.values[k]);
    out += "]}";
    out += i + 1 < cases.size() ? ",\n" : "\n";
  }
  out += "]\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
