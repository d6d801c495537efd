#include "config/install_record.h"

#include "base/text.h"

namespace tw {
namespace {

constexpr std::string_view firstLine = "tarnwell-install-record 1";

std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

std::vector<std::string> splitFields(std::string_view line) {
  std::vector<std::string> fields;
  for (std::string_view field : splitAt(line, '\t')) fields.push_back(unescape(field));
  return fields;
}

void addLine(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out += '\t';
    out += escape(f);
    first = false;
  }
  out += '\n';
}

}  // namespace

std::string serializeInstallRecord(const InstallRecord& r) {
  std::string out(firstLine);
  out += '\n';
  if (r.configChanged) {
    addLine(out, {"config", r.configBefore.existed ? "existed" : "absent", r.configBefore.byteOrderMark ? "bom" : "nobom",
                  r.configCopy, r.configBeforeSha256, r.configWrittenSha256});
    for (const auto& [key, lines] : r.configBefore.keys) {
      if (lines)
        addLine(out, {"config-key", key, "set", *lines});
      else
        addLine(out, {"config-key", key, "absent"});
    }
  }
  if (r.authWritten)
    addLine(out, {"auth", r.authExisted ? "existed" : "absent", r.authCopy, r.authBeforeSha256, r.authWrittenSha256});
  for (const RecordedFile& f : r.skillFiles) addLine(out, {"skill", f.path, f.sha256});
  if (!r.shortcut.path.empty()) addLine(out, {"shortcut", r.shortcut.path, r.shortcut.sha256});
  if (!r.taskName.empty()) addLine(out, {"task", r.taskName});
  return out;
}

Result<InstallRecord> parseInstallRecord(std::string_view text) {
  if (!startsWith(text, std::string(firstLine) + "\n")) return fail("不是本工具的安装记录");
  InstallRecord r;
  text.remove_prefix(firstLine.size() + 1);
  size_t lineNumber = 1;
  while (!text.empty()) {
    ++lineNumber;
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    const std::vector<std::string> f = splitFields(line);
    const std::string& kind = f[0];
    bool good = true;
    if (kind == "config" && f.size() == 6) {
      r.configChanged = true;
      r.configBefore.existed = f[1] == "existed";
      r.configBefore.byteOrderMark = f[2] == "bom";
      r.configCopy = f[3];
      r.configBeforeSha256 = f[4];
      r.configWrittenSha256 = f[5];
    } else if (kind == "config-key" && f.size() == 4 && f[2] == "set") {
      r.configBefore.keys.emplace_back(f[1], f[3]);
    } else if (kind == "config-key" && f.size() == 3 && f[2] == "absent") {
      r.configBefore.keys.emplace_back(f[1], std::nullopt);
    } else if (kind == "auth" && f.size() == 5) {
      r.authWritten = true;
      r.authExisted = f[1] == "existed";
      r.authCopy = f[2];
      r.authBeforeSha256 = f[3];
      r.authWrittenSha256 = f[4];
    } else if (kind == "skill" && f.size() == 3) {
      r.skillFiles.push_back({f[1], f[2]});
    } else if (kind == "shortcut" && f.size() == 3) {
      r.shortcut = {f[1], f[2]};
    } else if (kind == "task" && f.size() == 2) {
      r.taskName = f[1];
    } else {
      good = false;
    }
    if (!good) return fail("安装记录第 " + std::to_string(lineNumber) + " 行无法识别");
  }
  return r;
}

InstallRecord mergeInstallRecords(const InstallRecord& earlier, const InstallRecord& latest) {
  InstallRecord r = latest;
  if (earlier.configChanged) {
    // The user's own file is what the first change replaced; a later run's "before" is the wizard's.
    r.configChanged = true;
    r.configBefore = earlier.configBefore;
    r.configCopy = earlier.configCopy;
    r.configBeforeSha256 = earlier.configBeforeSha256;
    if (!latest.configChanged) {
      r.configWrittenSha256 = earlier.configWrittenSha256;
    } else if (latest.configBefore.existed != earlier.configBefore.existed ||
               latest.configBeforeSha256 != earlier.configBeforeSha256) {
      // The file was changed between the runs: giving back the first run's copy over what the
      // last run wrote would drop those changes. Without the hash only the wizard's lines go.
      r.configWrittenSha256.clear();
    }
  }
  if (earlier.authWritten) {
    r.authWritten = true;
    // Another sign-in or key put there between the runs is what the user had last: the later
    // run's copy holds it. Otherwise the first run's copy holds what the wizard replaced.
    const bool changedBetween = latest.authWritten && latest.authBeforeSha256 != earlier.authWrittenSha256;
    if (!changedBetween) {
      r.authExisted = earlier.authExisted;
      r.authCopy = earlier.authCopy;
      r.authBeforeSha256 = earlier.authBeforeSha256;
    }
    if (!latest.authWritten) r.authWrittenSha256 = earlier.authWrittenSha256;
  }
  for (const RecordedFile& old : earlier.skillFiles) {
    bool replaced = false;
    for (const RecordedFile& now : latest.skillFiles) replaced = replaced || now.path == old.path;
    if (!replaced) r.skillFiles.push_back(old);
  }
  if (r.shortcut.path.empty()) r.shortcut = earlier.shortcut;
  if (r.taskName.empty()) r.taskName = earlier.taskName;
  return r;
}

}  // namespace tw
