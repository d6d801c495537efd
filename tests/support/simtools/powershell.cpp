// The simulated Windows PowerShell: answers only the exact command texts the wizard sends,
// from the machine state, and fails loudly on anything else.
#include <windows.h>

#include <tlhelp32.h>

#include <cstring>
#include <optional>

#include "base/fixed_names.h"
#include "base/text.h"
#include "host/commands.h"
#include "sim.h"

using sim::Json;

namespace {

// Strict decoding: a length that is not a multiple of four, a character outside the alphabet or
// misplaced padding gives nullopt, while empty input gives an empty string. "QQA=" has the values
// 16, 16, 0 and one pad, so n is 0x410000 and the output is the bytes 0x41 0x00, the UTF-16LE form
// of "A".
std::optional<std::string> base64Decode(const std::string& in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      // '=' counts as padding only in the last two places of the last group. Once one is seen, the
      // pad test below refuses a further letter, so "QQ=A" fails.
      if (in[i + k] == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if ((v[k] = val(in[i + k])) < 0 || pad) {
        return std::nullopt;
      }
    }
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += char(n >> 16);
    // Each '=' stands for one byte that is not there: two leave one byte of the group, one leaves
    // two.
    if (pad < 2) out += char((n >> 8) & 0xFF);
    if (pad < 1) out += char(n & 0xFF);
  }
  return out;
}

// -EncodedCommand's argument back to UTF-8 text (UTF-16LE inside base64).
std::optional<std::string> decodeEncoded(const std::string& arg) {
  const auto bytes = base64Decode(arg);
  // An odd number of bytes cannot be UTF-16.
  if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
  std::u16string units;
  // The low byte comes first, so 0x41 0x00 becomes 0x0041. The uint8_t casts keep bytes from 0x80
  // up from being sign-extended into the other half of the unit.
  for (size_t i = 0; i < bytes->size(); i += 2)
    units += char16_t(uint8_t((*bytes)[i]) | (uint8_t((*bytes)[i + 1]) << 8));
  return tw::utf16ToUtf8(units);
}

// PowerShell takes the typographic quotes as equal to the plain one. They are compared as UTF-8
// bytes, so their lengths differ (one byte or three) and positions must move on by strlen, not by
// one.
const char* const quoteChars[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

// Reads a single-quoted PowerShell string's content starting at pos (just after the opening
// quote), as PowerShell would: any doubled quote character stands for one, any single one
// ends the string. Returns the value and the position after the closing quote.
std::optional<std::pair<std::string, size_t>> readSingleQuoted(const std::string& t, size_t pos) {
  // From position 0, the text it''s' x gives the value it's and the position 6, just after the
  // closing quote. Text that runs out before a closing quote, or a pos beyond the end, gives
  // nullopt.
  std::string value;
  while (pos < t.size()) {
    const char* q = nullptr;
    for (const char* c : quoteChars)
      if (t.compare(pos, std::strlen(c), c) == 0) q = c;
    if (!q) {
      value += t[pos++];
      continue;
    }
    const size_t len = std::strlen(q);
    // A quote is judged by what follows it. pos + len is at most t.size(), which compare()
    // accepts, so a quote at the very end simply counts as single.
    bool doubled = false;
    for (const char* c : quoteChars)
      if (t.compare(pos + len, std::strlen(c), c) == 0) doubled = true;
    if (!doubled) return std::make_pair(value, pos + len);
    // The first character of the pair is the one kept, so a plain quote followed by a curly one
    // yields a plain quote.
    value += q;  // the second quote character of a pair is dropped by PowerShell
    pos += len;
    for (const char* c : quoteChars)
      if (t.compare(pos, std::strlen(c), c) == 0) {
        pos += std::strlen(c);
        break;
      }
  }
  return std::nullopt;
}

// Whether the shell started this process (ShellExecuteEx, as an elevation request does) rather
// than the wizard's runner, which always hands its children standard handles. Wine gives every
// process the same full token, so the token cannot tell an elevated start from another.
bool startedByShell() {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  GetStartupInfoW(&si);
  return (si.dwFlags & STARTF_USESTDHANDLES) == 0;
}

// The image name of the process that started this one ("" when it cannot be told).
std::string parentImage() {
  // Two passes over one snapshot: the first finds this process's parent id, the second the name
  // for that id, because the parent's entry may stand before or after our own. A parent that had
  // ended before the snapshot leaves the name empty.
  const DWORD self = GetCurrentProcessId();
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return {};
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
    if (e.th32ProcessID == self) parent = e.th32ParentProcessID;
  std::string name;
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more && parent; more = Process32NextW(snap, &e))
    if (e.th32ProcessID == parent) name = tw::fromWide(e.szExeFile);
  CloseHandle(snap);
  return name;
}

// What recognise() found. The name goes into the journal and picks the branch in wmain(); the
// values are journaled under their keys but read by position in wmain(), so their order matters.
struct Match {
  std::string name;
  std::vector<std::pair<std::string, Json>> values;
};

// Scripts without parameters are compared whole. For the others the values are read out of the
// text, the script is built again from them with the wizard's own builder, and the result must
// equal the text, so a difference anywhere in the script, even outside the quoted values, gives
// nullopt.
std::optional<Match> recognise(const std::string& mode, const std::string& text) {
  if (mode == "-EncodedCommand") {
    // The same script twice: run as it is, then through the shell's "runas" request.
    if (text == tw::repairScript()) return Match{startedByShell() ? "elevatedRepair" : "directRepair", {}};
    return std::nullopt;
  }
  if (text == tw::packageFamilyQuery()) return Match{"packageFamilyQuery", {}};
  if (text == tw::stopScript()) return Match{"stopScript", {}};
  if (text == tw::runningQuery()) return Match{"runningQuery", {}};
  if (text == tw::appVolumeQuery()) return Match{"appVolumeQuery", {}};
  if (text == tw::accountQuery()) return Match{"accountQuery", {}};
  if (text == tw::uacQuery()) return Match{"uacQuery", {}};
  if (text == tw::serviceStatusQuery()) return Match{"serviceStatusQuery", {}};
  if (text == tw::cleanupTaskRemovalScript()) return Match{"cleanupTaskRemoval", {}};

  // The prefix takes in the opening single quote and the double quote after it, which is the first
  // character of the value.
  const std::string actionPrefix = "\n$action = New-ScheduledTaskAction -Execute '\"";
  if (const size_t at = text.find(actionPrefix); at != std::string::npos) {
    // Stepping back by one starts the reading at that double quote, so that it becomes part of the
    // value and can be checked below.
    const auto quoted = readSingleQuoted(text, at + actionPrefix.size() - 1);
    // The length test keeps a lone double quote from passing as both the first and the last
    // character, and keeps size() - 2 from wrapping round.
    if (quoted && quoted->first.size() >= 2 && quoted->first.front() == '"' && quoted->first.back() == '"') {
      // Drops the double quotes round the program: "C:\a.exe" with its quotes becomes C:\a.exe,
      // the form cleanupTaskScript() is given.
      const std::string program = quoted->first.substr(1, quoted->first.size() - 2);
      std::string family;
      const std::string argumentPrefix = " -Argument '";
      // A task without -Argument is allowed: family then stays empty, and the script is rebuilt
      // with an empty family.
      if (text.compare(quoted->second, argumentPrefix.size(), argumentPrefix) == 0) {
        const auto argument = readSingleQuoted(text, quoted->second + argumentPrefix.size());
        if (!argument) return std::nullopt;
        family = argument->first;
      }
      // The values read above are only candidates until the rebuilt script equals the text.
      if (tw::cleanupTaskScript(program, family) == text)
        return Match{"cleanupTaskScript", {{"program_path", Json::str(program)}, {"family", Json::str(family)}}};
    }
    return std::nullopt;
  }

  // The command for an empty path, less its last character, serves as the prefix, and the path is
  // read from right behind it. This relies on installCommand() ending with the quoted path; a
  // change to that form needs a change here.
  const std::string installHead = tw::installCommand("");
  const std::string installPrefix = installHead.substr(0, installHead.size() - 1);
  if (tw::startsWith(text, installPrefix)) {
    const auto v = readSingleQuoted(text, installPrefix.size());
    // The closing quote must be the last character of the command, so nothing may follow the path.
    if (v && v->second == text.size() && tw::installCommand(v->first) == text)
      return Match{"installCommand", {{"package_path", Json::str(v->first)}}};
    return std::nullopt;
  }

  const std::string logHead = tw::deploymentLogQuery("");
  // Cut before the pair of quotes that holds the empty id. The reading below therefore starts one
  // further on, past the opening quote.
  const std::string logPrefix = logHead.substr(0, logHead.find("''"));
  if (tw::startsWith(text, logPrefix)) {
    const auto id = readSingleQuoted(text, logPrefix.size() + 1);
    // Text may follow the id here, so there is no test for the end; the comparison with the
    // rebuilt query covers the rest.
    if (id && tw::deploymentLogQuery(id->first) == text)
      return Match{"deploymentLogQuery", {{"activity_id", Json::str(id->first)}}};
    return std::nullopt;
  }

  const std::string aumidPrefix = "\n$aumid = '";
  if (tw::startsWith(text, aumidPrefix)) {
    const auto entry = readSingleQuoted(text, aumidPrefix.size());
    if (!entry) return std::nullopt;
    // The icon assignment tells the two forms of the script apart: with it the icon path must be
    // read and matched too, without it the script must equal the one built for an empty path.
    const std::string iconPrefix = "\n$shortcut.IconLocation = '";
    if (const size_t at = text.find(iconPrefix); at != std::string::npos) {
      const auto icon = readSingleQuoted(text, at + iconPrefix.size());
      // The icon location carries an index after the path: "C:\x.ico, 0" loses three characters
      // and leaves "C:\x.ico". shortcut() puts the index back when it writes its file.
      if (icon && tw::endsWith(icon->first, ", 0")) {
        const std::string iconPath = icon->first.substr(0, icon->first.size() - 3);
        if (tw::shortcutScript(entry->first, iconPath) == text)
          return Match{"shortcutScript", {{"app_entry", Json::str(entry->first)}, {"icon_path", Json::str(iconPath)}}};
      }
      return std::nullopt;
    }
    // The null icon_path tells shortcut() that the script named no icon, so it takes the state's
    // search result instead.
    if (tw::shortcutScript(entry->first, "") == text)
      return Match{"shortcutScript", {{"app_entry", Json::str(entry->first)}, {"icon_path", Json()}}};
  }
  return std::nullopt;
}

// An empty value prints nothing at all, not even a line end, so an unset state entry looks to the
// caller like a query without an answer.
void printLine(const std::string& value) {
  if (!value.empty()) sim::writeOut(value + "\r\n");
}

// Removes the app's processes from the state, except those listed as "unkillable". With
// "ChatGPT.exe" and "notepad.exe" running and the package installed, only "notepad.exe" is left.
// While the package is not installed no process counts as the app's, so the list stays as it was.
int stop() {
  // Declared outside the block so that the wait comes after the lock is released; other tools can
  // use the state meanwhile.
  long long delay;
  bool survivors = false;
  {
    sim::StateLock lock;
    Json state = sim::loadState();
    const auto unkillable = sim::stateList(state, "unkillable");
    Json left = Json::array();
    for (const sim::Process& p : sim::stateProcesses(state)) {
      bool cannot = false;
      for (const std::string& u : unkillable)
        if (sim::lower(u) == sim::lower(p.name)) cannot = true;
      const bool app = sim::isAppProcess(state, p);
      if (app && !cannot) continue;
      if (app) survivors = true;
      // The original entry is kept, not one rebuilt from name and path, so a string stays a string
      // and an object keeps its other keys.
      left.items.push_back(p.entry);
    }
    state.set("processes", left);
    sim::saveState(state);
    delay = sim::stateNumber(state, "stop_delay_ms", 0);
  }
  // Like the real script: it keeps looking for 20 s while a process survives.
  sim::sleepMs(survivors ? 20000 : delay);
  return 0;
}

// What Add-AppxPackage prints on a Chinese Windows for a refusal with this code.
const char* const kActivity = "0bc1c0d0-0f28-0000-e7be-c20b280fd501";
// The code is compared with its letter case and printed as given; one not in the table gets the
// general texts set below.
void printRefusal(const std::string& code) {
  struct Text {
    const char* code;
    const char* reason;
    const char* detail;
  };
  static const Text texts[] = {
      {"0x80073D02", "无法安装程序包，因为它修改的资源当前正在使用中。",
       "由于需要关闭以下应用，因此无法安装 OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0。"},
      {"0x80073D06", "无法安装程序包，因为已安装此程序包的更高版本。",
       "由于已安装了更高版本 OpenAI.Codex_26.2.0.0_x64__2p2nqsd0c76g0，因此无法安装程序包。"},
      {"0x80073CF0", "无法打开包。", "无法打开程序包，因为它不是有效的应用包。"},
      {"0x800B0109", "已处理证书链，但是在不受信任提供程序信任的根证书中终止。",
       "无法安装程序包，因为其签名证书的根证书不受信任。"},
      {"0x80073CFF", "若要安装此应用程序，你需要具有 Windows 开发人员许可证或启用了旁加载的系统。",
       "由于策略，无法安装 OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0。"},
  };
  std::string reason = "安装失败。", detail = "部署失败。";
  for (const Text& t : texts)
    if (code == t.code) reason = t.reason, detail = t.detail;
  sim::writeErr("Add-AppxPackage : 部署失败，原因是 HRESULT: " + code + ", " + reason + "\r\n错误 " + code + ": " + detail +
                "\r\n注意: 有关其他信息，请在事件日志中查找 [ActivityId] " + kActivity + "，或使用命令行 Get-AppPackageLog -ActivityID " +
                kActivity + "\r\n所在位置 行:1 字符: 60\r\n+ ... catch{}; Add-AppxPackage -Path 'C:\\Users\\tester\\ChatGPT-x64.msix'\r\n");
}

// The order of the checks decides which setting wins: "hang" and "slow" come before the file is
// looked for, a missing file comes before the firewall outcomes, and the refusal list is used up
// before "fail" or success applies. The state is loaded again under the lock before each change,
// so that changes made by other tools since the first read are kept.
int install(const std::string& packagePath) {
  Json state;
  {
    sim::StateLock lock;
    state = sim::loadState();
  }
  const std::string outcome = sim::stateString(state, "install_outcome", "success");
  // Ends with 0 after the wait but never marks the package as installed, unlike "slow" below.
  if (outcome == "hang") {
    sim::sleepMs(sim::stateNumber(state, "install_hang_ms", 600000));
    return 0;
  }
  if (outcome == "slow") {
    // The deployment service registers the package while PowerShell is still waiting for it.
    {
      sim::StateLock lock;
      Json now = sim::loadState();
      now.set("installed", Json::boolean(true));
      sim::saveState(now);
    }
    // Waits after the lock's block has ended, so other tools can already see the package as
    // installed.
    sim::sleepMs(sim::stateNumber(state, "install_hang_ms", 600000));
    return 0;
  }
  if (!sim::fileExists(packagePath)) {
    sim::writeErr("Add-AppxPackage : 系统找不到指定的文件。 " + packagePath + "\r\n");
    return 1;
  }
  // The two outcomes differ only in the letter case of the code. The code goes to standard output
  // and the explanation to standard error, so a caller needs both streams for the whole message.
  if (outcome == "firewall" || outcome == "firewall_lower") {
    const std::string code = outcome == "firewall" ? "0x80073D0A" : "0x80073d0a";
    sim::writeOut("Add-AppxPackage : 部署失败，HRESULT: " + code + "\r\n");
    sim::writeErr("由于 Windows 防火墙服务未运行，无法安装此应用。\r\n");
    return 1;
  }
  // One refusal per install from the list, then the outcome above.
  std::string refusal;
  {
    // Taking the first refusal and saving the shorter list happen under one lock, so two installs
    // cannot use the same entry. With ["0x80073D02", "0x80073CF0"] the first install gets
    // 0x80073D02, the second 0x80073CF0, and the third goes on to the outcome.
    sim::StateLock lock;
    Json now = sim::loadState();
    std::vector<std::string> refusals = sim::stateList(now, "install_refusals");
    if (!refusals.empty()) {
      refusal = refusals.front();
      refusals.erase(refusals.begin());
      now.set("install_refusals", sim::listJson(refusals));
      // "A newer version is installed": the app is there, registered for the user.
      if (refusal == "0x80073D06") now.set("installed", Json::boolean(true));
      sim::saveState(now);
    }
  }
  if (!refusal.empty()) {
    printRefusal(refusal);
    return 1;
  }
  if (outcome == "fail") {
    sim::writeOut("Add-AppxPackage : 部署失败，HRESULT: 0x80073CF3\r\n");
    sim::writeErr("程序包无法更新、相关性或冲突验证失败。\r\n");
    return 1;
  }
  sim::StateLock lock;
  state = sim::loadState();
  state.set("installed", Json::boolean(true));
  sim::saveState(state);
  return 0;
}

// Writes a plain text file in the shortcut's place, with target, arguments and icon on a line
// each, so that the result can be read back without COM.
int shortcut(const Json& appEntry, const Json& iconPath) {
  sim::StateLock lock;
  Json state = sim::loadState();
  if (sim::stateString(state, "shortcut_outcome", "success") == "fail") {
    sim::writeErr("New-Object : 检索 COM 类工厂中 CLSID 的组件失败。\r\n");
    return 1;
  }
  std::string desktop = sim::stateString(state, "desktop");
  if (desktop.empty()) desktop = sim::envValue("USERPROFILE") + "\\Desktop";
  // A script without an icon path gets the icon that the state says a search would find; if that
  // is empty too, the icon line has no value.
  std::string icon = iconPath.isNull() ? sim::stateString(state, "icon_search_result") : iconPath.s;
  const std::string lnk = desktop + "\\" + tw::desktopShortcutName;
  const std::string body = "target=explorer.exe\r\narguments=shell:AppsFolder\\" + appEntry.s + "\r\nicon=" +
                           (icon.empty() ? "" : icon + ", 0") + "\r\n";
  if (!sim::writeFile(lnk, body)) {
    sim::writeErr("Exception calling \"Save\": cannot write " + lnk + "\r\n");
    return 1;
  }
  // Counted only after the file is written, so a failed save leaves the counter alone.
  state.set("shortcut_saves", Json::num(double(sim::stateNumber(state, "shortcut_saves", 0) + 1)));
  sim::saveState(state);
  return 0;
}

// Plays the effect of a repair script: the state's value under key becomes the firewall status
// that serviceStatusQuery reports from then on. A missing or null entry leaves the status
// unchanged, and the exit code is 0 either way.
int setFirewallAfter(const char* key) {
  sim::StateLock lock;
  Json state = sim::loadState();
  const Json* after = state.find(key);
  if (after && !after->isNull()) {
    state.set("firewall", *after);
    sim::saveState(state);
  }
  return 0;
}

}  // namespace

int wmain() {
  const sim::Call call = sim::currentCall("powershell");
  const auto& a = call.argv;
  std::optional<Match> match;
  std::string mode, text;
  if (a.size() == 4 && a[1] == "-NoProfile" && (a[2] == "-Command" || a[2] == "-EncodedCommand")) {
    mode = a[2];
    if (mode == "-EncodedCommand") {
      // The placeholder goes into the journal as the text, which shows there that the argument
      // could not be decoded.
      text = decodeEncoded(a[3]).value_or("<undecodable>");
    } else {
      text = a[3];
    }
    match = recognise(mode, text);
  }
  if (!match) {
    sim::journal(call, {{"match", Json::str("unexpected")}, {"text", Json::str(text)}});
    sim::writeErr("simtools powershell: unexpected command (not one the wizard sends):\r\n" + call.cmdline + "\r\n");
    return sim::simUnexpectedExit;
  }
  // Journaled before the command is answered, so a call that then hangs, or is ended by the
  // caller, still has its record.
  std::vector<std::pair<std::string, Json>> fields{{"match", Json::str(match->name)}, {"mode", Json::str(mode)},
                                                   {"text", Json::str(text)}, {"shell", Json::boolean(startedByShell())},
                                                   {"parent", Json::str(parentImage())}};
  for (auto& v : match->values) fields.push_back(v);
  sim::journal(call, fields);

  // This copy serves the queries that only read. Branches that change the state load it again
  // under their own lock.
  Json state;
  {
    sim::StateLock lock;
    state = sim::loadState();
  }
  const std::string& m = match->name;
  if (m == "packageFamilyQuery") {
    long long hang = 0;
    {
      // The counter is lowered and saved before the wait, so that a second query started meanwhile
      // sees the new value. With "family_query_hangs" at 2, two queries wait and the third answers
      // at once. A query that waited still answers, from the state as it was before the wait.
      sim::StateLock lock;
      state = sim::loadState();
      if (const long long left = sim::stateNumber(state, "family_query_hangs", 0); left > 0) {
        state.set("family_query_hangs", Json::num(double(left - 1)));
        sim::saveState(state);
        hang = sim::stateNumber(state, "family_query_hang_ms", 600000);
      }
    }
    sim::sleepMs(hang);
    // A string here replaces the normal answer whether or not the package is installed. It is
    // written as it stands, without an added line end.
    if (const Json* raw = state.find("family_query_output"); raw && raw->type == Json::String) {
      sim::writeOut(raw->s);
    } else if (sim::stateBool(state, "installed", false)) {
      printLine(sim::stateString(state, "family", tw::codexPackageFamilyFallback));
    }
    return 0;
  }
  if (m == "accountQuery") {
    printLine(sim::stateString(state, "sid"));
    return 0;
  }
  if (m == "uacQuery") {
    printLine(sim::stateString(state, "enable_lua"));
    return 0;
  }
  if (m == "serviceStatusQuery") {
    printLine(sim::stateString(state, "firewall"));
    return 0;
  }
  if (m == "stopScript") return stop();
  if (m == "runningQuery") {
    int running = 0;
    for (const sim::Process& p : sim::stateProcesses(state)) running += sim::isAppProcess(state, p);
    printLine(std::to_string(running));
    return 0;
  }
  if (m == "appVolumeQuery") {
    // An empty "app_volume" prints nothing, as a Windows that cannot say.
    printLine(sim::stateString(state, "app_volume", "C:\\Program Files\\WindowsApps"));
    return 0;
  }
  if (m == "directRepair") return setFirewallAfter("firewall_after_direct");
  if (m == "elevatedRepair") return setFirewallAfter("firewall_after_elevated");
  // Indexing is valid because recognise() fills the values for each name that is read this way.
  if (m == "installCommand") return install(match->values[0].second.s);
  if (m == "deploymentLogQuery") {
    sim::writeOut(std::string("404 AppX 部署操作失败，错误 0x80073CFF。活动 ID ") + kActivity +
                  "\r\n401 部署 Add 操作在目标卷 C: 上失败。\r\n");
    return 0;
  }
  if (m == "shortcutScript") return shortcut(match->values[0].second, match->values[1].second);
  if (m == "cleanupTaskScript") {
    // Held to the end of the branch, so that the registration, its counter and the old task's
    // removal are saved as one change. A denied registration returns without saving.
    sim::StateLock lock;
    state = sim::loadState();
    if (sim::stateString(state, "task_outcome", "success") == "denied") {
      // What an unelevated registration of a trigger for every user's logon gets.
      sim::writeErr("Register-ScheduledTask : 拒绝访问。\r\n(32,1):UserId:\r\n所在位置 行:10 字符: 1\r\n");
      return 1;
    }
    state.set("task_registered", Json::boolean(true));
    state.set("task_program", match->values[0].second);
    state.set("task_argument", match->values[1].second);
    // The fallback gives the task a full name even when the state has no "sid", in which case
    // accountQuery prints nothing.
    const std::string sid = sim::stateString(state, "sid", "S-1-5-21-1004336348-1177238915-682003330-1001");
    state.set("task_name", Json::str(tw::cleanupTaskNamePrefix() + sid));
    state.set("task_registrations", Json::num(double(sim::stateNumber(state, "task_registrations", 0) + 1)));
    // The shared task of earlier versions: its task object would name a bare account ("name"),
    // which may translate to this user's SID; the script reads what its XML stores ("stored")
    // and removes it only when that is this user's SID.
    if (const Json* old = state.find("legacy_task"); old && old->type == Json::Object) {
      // A missing or non-string "stored" counts as an empty text. The text is copied because the
      // set() calls below change the object it comes from.
      const Json* stored = old->find("stored");
      const std::string storedText = stored && stored->type == Json::String ? stored->s : "";
      if (storedText == sid) {
        // Null is no longer an object, so the next registration passes over the old task.
        state.set("legacy_task", Json());
        state.set("legacy_task_removed", Json::boolean(true));
      } else {
        sim::writeOut(tw::legacyTaskLeftNote() + storedText + "\r\n");
      }
    }
    sim::saveState(state);
    return 0;
  }
  if (m == "cleanupTaskRemoval") {
    sim::StateLock lock;
    state = sim::loadState();
    if (sim::stateString(state, "task_removal_outcome", "success") == "denied") {
      sim::writeErr("Unregister-ScheduledTask : 拒绝访问。\r\n");
      return 1;
    }
    // Only the flag and the counter change; the program, argument and name of the last
    // registration stay in the state. The removal is counted even if no task was registered.
    state.set("task_registered", Json::boolean(false));
    state.set("task_removals", Json::num(double(sim::stateNumber(state, "task_removals", 0) + 1)));
    sim::saveState(state);
    return 0;
  }
  // Reached only by a name that recognise() returns and no branch above handles, so a new match
  // needs its branch here as well.
  return sim::simUnexpectedExit;
}
