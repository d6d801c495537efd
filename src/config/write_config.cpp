#include "config/write_config.h"

#include "base/env.h"
#include "base/fixed_names.h"
#include "base/log.h"
#include "config/auth_json.h"
#include "config/config_toml.h"
#include "config/file_io.h"
#include "config/skill_files.h"

namespace tw {
namespace {

constexpr unsigned configMode = 0644;
constexpr unsigned authMode = 0600;
constexpr unsigned skillFileMode = 0644;

Status writeConfigToml(const std::string& codexHome) {
  const std::string path = joinPath(codexHome, "config.toml");
  // Any failed read (missing, no access, a directory) means "no usable file": write the default.
  const Result<std::string> current = readWholeFile(path);
  std::string text;
  if (!current) {
    text = defaultConfigTOML();
  } else if (hasConfigMarker(*current)) {
    return ok;  // already ours, or the user's own table for the relay: leave it alone
  } else {
    text = mergeConfigTOML(*current);
  }
  return writeWholeFile(path, text, configMode);
}

// The skill tree below `codexHome`, in its visiting order; stops at the first error.
Status writeSkills(const std::string& codexHome) {
  for (const skillFileEntry& entry : skillFiles()) {
    const std::string target = joinPath(codexHome, entry.Path);
    if (entry.IsDirectory) {
      if (Status s = createDirectories(target)) return s;
      continue;
    }
    if (Status s = createDirectories(parentPath(target))) return s;
    const std::span<const unsigned char> bytes = entry.Bytes();
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (Status s = writeWholeFile(target, data, skillFileMode)) return s;
  }
  return ok;
}

}  // namespace

Status writeConfig(const std::string& key) {
  const std::string home = getEnv("USERPROFILE");
  if (home.empty()) return wrapError("无法获取用户主目录：", makeError("%userprofile% is not defined"));

  const std::string codexHome = joinPath(home, codexHomeDirName);
  if (Status s = createDirectories(codexHome)) return wrapError("无法创建 .codex 目录：", *s);

  if (Status s = writeConfigToml(codexHome)) return wrapError("写入 config.toml 失败：", *s);

  // Serialising cannot fail: invalid UTF-8 in the key becomes U+FFFD.
  const std::string auth = serializeAuthFile(authFile{"apikey", key});
  if (Status s = writeWholeFile(joinPath(codexHome, "auth.json"), auth, authMode))
    return wrapError("写入 auth.json 失败：", *s);

  // The skill is a convenience; the app works without it.
  if (Status s = writeSkills(codexHome)) debugLog("写入 skills 失败（不影响主流程）：" + s->message);
  return ok;
}

}  // namespace tw
