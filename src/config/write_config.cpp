#include "config/write_config.h"

#include "base/env.h"
#include "base/settings.h"
#include "base/fixed_names.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/text.h"
#include "config/auth_json.h"
#include "config/config_toml.h"
#include "base/file_io.h"
#include "config/skill_files.h"

namespace tw {
namespace {

constexpr unsigned configMode = 0644;
constexpr unsigned authMode = 0600;
constexpr unsigned skillFileMode = 0644;

// yyyyMMdd-HHmmss in local time: what a user restoring by hand recognises as "before that run".
std::string localTimeStamp() { return localTimeText("%Y%m%d-%H%M%S"); }

// Replaces a file the user may have had before the wizard ran; when it held other bytes, they are kept in
// a copy first, and without that copy nothing is replaced. When the replacement fails the old
// file is normally back at the path, and the copy would only be clutter; but whenever the path
// does not read back as the old bytes (nothing could be put back, or another program's file
// stands there), the copy may be the only one and stays.
Status replaceKeepingCopy(const std::string& path, const std::optional<std::string>& old, std::string_view bytes,
                          unsigned mode, std::string* keptCopy = nullptr) {
  std::string copy;
  if (old && *old != bytes) {
    Result<std::string> kept = keepCopy(path, *old, mode);
    if (!kept) return kept.error();
    copy = std::move(*kept);
  }
  if (Status s = writeWholeFile(path, bytes, mode); s.failed()) {
    if (!copy.empty()) {
      const Result<std::optional<std::string>> now = readFileIfPresent(path);
      if (now && *now && **now == *old)
        (void)removeFile(copy);
      else
        debugLog("已保留原文件副本：" + copy);
    }
    return s;
  }
  if (!copy.empty()) debugLog("已保留原文件副本：" + copy);
  if (keptCopy) *keptCopy = copy;
  return ok;
}

// The whole step for config.toml, its error already carrying the user's prefix. Only a missing
// file gets the default text: one that cannot be read for the moment must never be written over.
Status writeConfigToml(const std::string& codexHome, InstallRecord* run) {
  const std::string path = joinPath(codexHome, "config.toml");
  const Result<std::optional<std::string>> current = readFileIfPresent(path);
  if (!current) return wrapError("读取 config.toml 失败：", current.error());
  std::string text;
  if (!*current) {
    text = defaultConfigToml();
  } else {
    TomlReading refusal;
    Result<std::optional<std::string>> update = updateConfigToml(**current, relayApiBase, refusal);
    if (!update) {
      debugLog("config.toml " + describeMergeRefusal(refusal));
      return wrapError("写入 config.toml 失败：", update.error());
    }
    if (!*update) return ok;  // already the wizard's, or the user's own table for the relay: leave it alone
    text = std::move(**update);
  }
  std::string copy;
  if (Status s = replaceKeepingCopy(path, *current, text, configMode, &copy); s.failed()) return wrapError("写入 config.toml 失败：", s.error());
  if (*current)
    for (const std::string& line : describeDisabledLines(**current)) debugLog("config.toml：" + line);
  if (run) {
    run->configChanged = true;
    run->configBefore = describeConfigBefore(*current);
    run->configCopy = copy;
    run->configBeforeSha256 = *current ? sha256Hex(**current) : "";
    run->configWrittenSha256 = sha256Hex(text);
  }
  return ok;
}

// The skill tree below `codexHome`, in its visiting order; stops at the first error.
Status writeSkills(const std::string& codexHome, InstallRecord* run) {
  for (const SkillFileEntry& entry : skillFiles()) {
    const std::string target = joinPath(codexHome, entry.path);
    if (entry.isDirectory) {
      if (Status s = createDirectories(target); s.failed()) return s;
      continue;
    }
    if (Status s = createDirectories(parentPath(target)); s.failed()) return s;
    const std::span<const unsigned char> bytes = entry.bytes();
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (Status s = writeWholeFile(target, data, skillFileMode); s.failed()) return s;
    if (run) run->skillFiles.push_back({std::string(entry.path), sha256Hex(data)});
  }
  return ok;
}

}  // namespace

// Keeps the bytes a file held before they are replaced as <name>.<yyyyMMdd-HHmmss>.bak beside it,
// never over an earlier copy (a second copy within the same second gets "-2", "-3", ...). Codex
// reads neither name, and a user or support person can put the file back by hand.
Result<std::string> keepCopy(const std::string& path, std::string_view oldBytes, unsigned mode) {
  const std::string stem = path + "." + localTimeStamp();
  for (int n = 1; n < 1000; ++n) {
    std::string copy = stem;
    if (n > 1) {
      copy += '-';
      copy += std::to_string(n);
    }
    copy += ".bak";
    if (pathExists(copy)) continue;
    if (Status s = writeNewFile(copy, oldBytes, mode); s.failed()) {
      if (pathExists(copy)) continue;  // made by someone else in the meantime
      return fail(s.error());
    }
    return copy;
  }
  return fail("copy " + path + ": too many copies within one second");
}

Result<CodexHome> findCodexHome() {
  if (std::string named = getEnv("CODEX_HOME"); !named.empty()) {
    const std::string lead = "环境变量 CODEX_HOME 指向的文件夹「" + named + "」";
    const std::string tail = "Codex 只从这个文件夹读取设置。请改正或删除这个环境变量后重新运行本工具。";
    if (!pathExists(named)) return fail(lead + "不存在。" + tail);
    if (const auto entries = listEntrySizes(named); !entries)
      return fail(lead + "无法作为文件夹打开（" + entries.error().message + "）。" + tail);
    return CodexHome{std::move(named), true};
  }
  const std::string home = getEnv("USERPROFILE");
  if (home.empty()) return fail(wrapError("无法获取用户主目录：", makeError("%userprofile% is not defined")));
  return CodexHome{joinPath(home, codexHomeDirName), false};
}

Status writeConfig(const std::string& key, InstallRecord* run) {
  const Result<CodexHome> found = findCodexHome();
  if (!found) return found.error();
  const std::string& codexHome = found->path;
  debugLog("Codex 主目录：" + codexHome + (found->fromVariable ? "（来自环境变量 CODEX_HOME）" : ""));
  // A folder named by CODEX_HOME exists already; only the usual one may be made.
  if (!found->fromVariable) {
    if (Status s = createDirectories(codexHome); s.failed()) return wrapError("无法创建 .codex 目录：", s.error());
  }

  if (Status s = writeConfigToml(codexHome, run); s.failed()) return s;

  // Serialising cannot fail: invalid UTF-8 in the key becomes U+FFFD.
  const std::string auth = serializeAuthFile(AuthFile{"apikey", key});
  // The copy keeps a ChatGPT sign-in or another relay's key that this run replaces; a file that
  // cannot be read is never replaced without one.
  const std::string authPath = joinPath(codexHome, "auth.json");
  const Result<std::optional<std::string>> oldAuth = readFileIfPresent(authPath);
  if (!oldAuth) return wrapError("读取 auth.json 失败：", oldAuth.error());
  std::string authCopy;
  if (Status s = replaceKeepingCopy(authPath, *oldAuth, auth, authMode, &authCopy); s.failed())
    return wrapError("写入 auth.json 失败：", s.error());
  if (run) {
    run->authWritten = true;
    run->authExisted = oldAuth->has_value();
    run->authCopy = authCopy;
    run->authBeforeSha256 = *oldAuth ? sha256Hex(**oldAuth) : "";
    run->authWrittenSha256 = sha256Hex(auth);
  }

  // The skill is a convenience; the app works without it.
  if (Status s = writeSkills(codexHome, run); s.failed()) debugLog("写入 skills 失败（不影响主流程）：" + s->message);
  return ok;
}

}  // namespace tw
