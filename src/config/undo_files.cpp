#include "config/undo_files.h"

#include <algorithm>
#include <cctype>
#include <expected>
#include <functional>

#include "base/file_io.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/sha256.h"
#include "base/text.h"
#include "config/config_toml.h"
#include "config/skill_files.h"
#include "config/toml_check.h"
#include "config/write_config.h"

namespace tw {
namespace {

constexpr unsigned configMode = 0644;
constexpr unsigned authMode = 0600;

StepOutcome outcome(StepOutcome::State state, std::string text) { return {state, std::move(text)}; }

// The current file kept as a .bak, then replaced by `bytes` (or deleted for nullopt).
Status replaceAfterCopy(const std::string& path, std::string_view current, const std::optional<std::string>& bytes) {
  Result<std::string> copy = keepCopy(path, current, configMode);
  if (!copy) return copy.error();
  debugLog("卸载：已保留 config.toml 副本：" + *copy);
  return bytes ? writeWholeFile(path, *bytes, configMode) : removeFile(path);
}

// The text of the user's file `name` at `path`, or the outcome that ends its undo there: nothing
// to do when it is gone, a failure that touches nothing when it cannot be read.
std::expected<std::string, StepOutcome> currentText(const std::string& path, const std::string& name) {
  Result<std::optional<std::string>> current = readFileIfPresent(path);
  if (!current)
    return std::unexpected(outcome(StepOutcome::failed, name + " 无法读取，未改动：" + current.error().message));
  if (!*current) return std::unexpected(outcome(StepOutcome::nothing, name + " 已不存在"));
  return std::move(**current);
}

// The kept copy of an earlier file, when it still holds what was recorded.
std::optional<std::string> intactCopy(const std::string& copy, const std::string& sha) {
  if (copy.empty()) return std::nullopt;
  Result<std::optional<std::string>> bytes = readFileIfPresent(copy);
  if (!bytes || !*bytes || sha256Hex(**bytes) != sha) return std::nullopt;
  return **bytes;
}

// The time stamp and counter of a copy keepCopy made of `name` ("config.toml.20261217-010000.bak",
// "...-010000-2.bak"), so that copies sort by age; none for any other file, a user's own
// "config.toml.bak" included.
std::optional<std::pair<std::string, int>> keptCopyAge(std::string_view file, std::string_view name) {
  if (file.size() < name.size() + 1 + 15 + 4 || !startsWith(file, std::string(name) + ".") || !file.ends_with(".bak"))
    return std::nullopt;
  std::string_view stamp = file.substr(name.size() + 1, file.size() - name.size() - 1 - 4);
  auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  };
  int counter = 1;
  if (stamp.size() > 15) {
    if (stamp[15] != '-' || !digits(stamp.substr(16)) || stamp.size() > 20) return std::nullopt;
    counter = std::stoi(std::string(stamp.substr(16)));
    stamp = stamp.substr(0, 15);
  }
  if (stamp.size() != 15 || stamp[8] != '-' || !digits(stamp.substr(0, 8)) || !digits(stamp.substr(9)))
    return std::nullopt;
  return std::pair(std::string(stamp), counter);
}

struct KeptCopy {
  std::string path, bytes;
};

// The oldest copy the wizard kept of `name` in the Codex home that `fits`: what the user had
// before the first run of any version, when no record says so. Copies the uninstall kept of the
// wizard's own file carry the same name and are passed over by `fits`.
std::optional<KeptCopy> oldestKeptCopy(const std::string& codexHome, std::string_view name,
                                       const std::function<bool(std::string_view)>& fits) {
  const Result<std::vector<std::string>> files = listFileNames(codexHome);
  if (!files) return std::nullopt;
  std::vector<std::pair<std::pair<std::string, int>, std::string>> copies;
  for (const std::string& file : *files)
    if (std::optional<std::pair<std::string, int>> age = keptCopyAge(file, name)) copies.emplace_back(*age, file);
  std::sort(copies.begin(), copies.end());
  for (const auto& [age, file] : copies) {
    const std::string path = joinPath(codexHome, file);
    const Result<std::optional<std::string>> bytes = readFileIfPresent(path);
    if (bytes && *bytes && fits(**bytes)) return KeptCopy{path, std::move(**bytes)};
  }
  return std::nullopt;
}

std::string fileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The provider table as the wizard writes it: pointing at this build's relay. A table of the
// user's own under the same name (another address) is theirs.
bool holdsWizardsProviderTable(std::string_view text) {
  const std::string baseUrl = std::string("string:") + relayApiBase;
  if (const auto values = flattenToml(text)) {
    const auto found = values->find("model_providers.quillmarsh.base_url");
    return found != values->end() && found->second == baseUrl;
  }
  // A file broken elsewhere still shows the wizard's lines.
  return hasConfigMarker(text) && contains(text, std::string("base_url = \"") + relayApiBase + "\"");
}

// Whether a config.toml makes Codex use the relay: an earlier state it cannot be.
bool selectsRelay(std::string_view text) {
  if (definesRelayProvider(text)) return true;
  const auto values = flattenToml(text);
  return values && values->count("model_provider") && values->at("model_provider") == "string:quillmarsh";
}

}  // namespace

bool holdsRelayKey(std::string_view authJson) {
  // The key's own prefix tells a relay key from a ChatGPT sign-in or another provider's key, in
  // whatever layout the file was written.
  const std::string_view name = "\"OPENAI_API_KEY\"";
  for (size_t at = authJson.find(name); at != std::string_view::npos; at = authJson.find(name, at + 1)) {
    size_t i = at + name.size();
    while (i < authJson.size() && std::isspace(static_cast<unsigned char>(authJson[i]))) ++i;
    if (i >= authJson.size() || authJson[i] != ':') continue;
    ++i;
    while (i < authJson.size() && std::isspace(static_cast<unsigned char>(authJson[i]))) ++i;
    if (i < authJson.size() && authJson[i] == '"' && startsWith(authJson.substr(i + 1), keyPrefix)) return true;
  }
  return false;
}

StepOutcome undoConfigFile(const std::string& codexHome, const InstallRecord& r) {
  const std::string path = joinPath(codexHome, "config.toml");
  const std::expected<std::string, StepOutcome> current = currentText(path, "config.toml");
  if (!current) return current.error();
  const std::string& text = *current;

  std::optional<std::string> restored;
  std::vector<std::string> keptKeys;
  std::string done;
  if (r.configChanged) {
    // Byte for byte only over exactly what the last run wrote, and only when the record says
    // that what it kept is what that run replaced (the merge of two runs clears the hash
    // otherwise); any other file has the user's edits in it and loses only the wizard's lines.
    const bool asWritten = sha256Hex(text) == r.configWrittenSha256;
    std::optional<std::string> copy;
    if (asWritten && r.configBefore.existed) copy = intactCopy(r.configCopy, r.configBeforeSha256);
    if (asWritten && !r.configBefore.existed) {
      restored = std::nullopt;
    } else if (copy) {
      restored = std::move(copy);
    } else {
      Result<std::optional<std::string>> undone = undoConfigToml(text, r.configBefore, keptKeys);
      if (!undone) return outcome(StepOutcome::failed, "config.toml 未改动：" + undone.error().message);
      restored = std::move(*undone);
      if (restored && *restored == text) return outcome(StepOutcome::left, "config.toml 中已没有本工具的设置，未改动");
    }
    done = restored ? "config.toml 已恢复为配置前的设置" : "config.toml 已删除（配置前没有此文件）";
  } else {
    // No record of the file before: an earlier version wrote it, or the record is lost. What
    // is plainly the wizard's goes, and the oldest copy the wizard kept tells what was there.
    if (!holdsWizardsProviderTable(text)) return outcome(StepOutcome::nothing, "config.toml：没有本工具的设置");
    const std::optional<KeptCopy> oldest = oldestKeptCopy(codexHome, "config.toml", [](std::string_view t) {
      return !selectsRelay(t);
    });
    if (oldest && text == mergeConfigToml(oldest->bytes)) {
      restored = oldest->bytes;
      done = "config.toml 已按最早的备份 " + fileName(oldest->path) + " 恢复（没有配置前的安装记录）";
    } else {
      const ConfigBefore before =
          describeConfigBefore(oldest ? std::optional<std::string>(oldest->bytes) : std::nullopt);
      Result<std::optional<std::string>> undone = undoConfigToml(text, before, keptKeys);
      if (!undone) return outcome(StepOutcome::failed, "config.toml 未改动：" + undone.error().message);
      restored = std::move(*undone);
      if (oldest)
        done = "config.toml 中的中转站设置已删除，被替换的设置按最早的备份 " + fileName(oldest->path) +
               " 恢复（没有配置前的安装记录）";
      else if (restored)
        done = "config.toml 中的中转站设置已删除（没有配置前的安装记录和备份）";
      else
        done = "config.toml 已删除（只有本工具的设置，没有配置前的安装记录和备份）";
    }
    debugLog("卸载：config.toml 没有配置前的安装记录，" +
             (oldest ? "按最早的备份 " + oldest->path : std::string("没有可用的备份，只删除本工具的设置")));
  }
  if (Status s = replaceAfterCopy(path, text, restored); s.failed())
    return outcome(StepOutcome::failed, "config.toml 未能恢复：" + s->message);
  for (const std::string& key : keptKeys) done += "；" + key + " 保留了您后来修改的值";
  return outcome(StepOutcome::done, done);
}

StepOutcome undoAuthFile(const std::string& codexHome, const InstallRecord& r) {
  const std::string path = joinPath(codexHome, "auth.json");
  const std::expected<std::string, StepOutcome> current = currentText(path, "auth.json");
  if (!current) return current.error();
  const bool asWritten = r.authWritten && sha256Hex(*current) == r.authWrittenSha256;
  if (!asWritten && !holdsRelayKey(*current)) {
    if (!r.authWritten) return outcome(StepOutcome::nothing, "auth.json：没有中转站的 Key");
    return outcome(StepOutcome::left, "auth.json 在配置后被修改过（例如重新登录），保持不变");
  }
  auto put = [&](const std::string& bytes, const std::string& done) {
    if (Status s = writeWholeFile(path, bytes, authMode); s.failed())
      return outcome(StepOutcome::failed, "auth.json 未能恢复：" + s->message);
    return outcome(StepOutcome::done, done);
  };
  // The relay key never stays once config.toml no longer selects the relay: it would go to
  // whichever provider Codex is set to next. Without an earlier file to put back, the file goes.
  auto remove = [&](const std::string& done) {
    if (Status s = removeFile(path); s.failed()) return outcome(StepOutcome::failed, "auth.json 未能删除：" + s->message);
    return outcome(StepOutcome::done, done);
  };
  const std::string signInAgain = "，下次打开 ChatGPT 时需要重新登录";
  if (r.authWritten && !r.authExisted) return remove("auth.json 已删除（配置前没有此文件）");
  if (r.authWritten && !r.authCopy.empty()) {
    const std::optional<std::string> before = intactCopy(r.authCopy, r.authBeforeSha256);
    if (!before) {
      debugLog("卸载：配置前的 auth.json 副本已不存在或被改动：" + r.authCopy);
      return remove("配置前的 auth.json 副本（" + fileName(r.authCopy) + "）已不存在或被改动，auth.json 已删除" +
                    signInAgain);
    }
    if (!holdsRelayKey(*before)) return put(*before, "auth.json 已恢复为配置前的内容");
    // The copy is itself a relay key an earlier version wrote: no earlier state.
  }
  const std::optional<KeptCopy> oldest =
      oldestKeptCopy(codexHome, "auth.json", [](std::string_view t) { return !holdsRelayKey(t); });
  debugLog("卸载：auth.json 没有配置前的安装记录，" +
           (oldest ? "按最早的备份 " + oldest->path : std::string("没有可用的备份，删除该文件")));
  if (oldest) return put(oldest->bytes, "auth.json 已按最早的备份 " + fileName(oldest->path) + " 恢复（没有配置前的安装记录）");
  return remove("auth.json 中的中转站 Key 已删除（没有配置前的安装记录和备份）" + signInAgain);
}

StepOutcome removeSkillFiles(const std::string& codexHome, const InstallRecord& r) {
  std::vector<RecordedFile> files = r.skillFiles;
  if (files.empty()) {
    // Without a record, the files that hold this version's bytes are the wizard's all the same.
    for (const SkillFileEntry& entry : skillFiles()) {
      if (entry.isDirectory) continue;
      const std::span<const unsigned char> bytes = entry.bytes();
      files.push_back({std::string(entry.path),
                       sha256Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))});
    }
  }
  std::vector<std::string> kept, failed;
  int removed = 0;
  for (const RecordedFile& f : files) {
    const std::string path = joinPath(codexHome, f.path);
    const Result<std::optional<std::string>> bytes = readFileIfPresent(path);
    if (!bytes) {
      failed.push_back(bytes.error().message);
      continue;
    }
    if (!*bytes) continue;
    if (sha256Hex(**bytes) != f.sha256) {
      if (!r.skillFiles.empty()) kept.push_back(f.path);
      continue;
    }
    if (Status s = removeFile(path); s.failed())
      failed.push_back(s->message);
    else
      ++removed;
  }
  // Deepest first; a folder with anything of the user's in it stays.
  const auto tree = skillFiles();
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    if (!it->isDirectory) continue;
    const std::string dir = joinPath(codexHome, it->path);
    const auto entries = listEntrySizes(dir);
    if (entries && entries->empty()) {
      if (Status s = removeEmptyDirectory(dir); s.failed()) failed.push_back(s->message);
    }
  }
  if (!failed.empty()) {
    std::string text = "技能文件未能全部删除：";
    for (const std::string& f : failed) text += "\n" + f;
    return outcome(StepOutcome::failed, text);
  }
  if (removed == 0 && kept.empty()) return outcome(StepOutcome::nothing, "技能文件已不存在");
  std::string text = "技能文件已删除（" + std::to_string(removed) + " 个）";
  for (const std::string& k : kept) text += "；" + k + " 被修改过，已保留";
  return outcome(removed ? StepOutcome::done : StepOutcome::left, text);
}

StepOutcome removeUnchangedFile(const RecordedFile& file, const std::string& name) {
  if (file.path.empty()) return outcome(StepOutcome::nothing, name + "：本工具没有创建过");
  const Result<std::optional<std::string>> bytes = readFileIfPresent(file.path);
  if (!bytes) return outcome(StepOutcome::failed, name + "无法读取，未删除：" + bytes.error().message);
  if (!*bytes) return outcome(StepOutcome::nothing, name + "已不存在");
  if (sha256Hex(**bytes) != file.sha256) return outcome(StepOutcome::left, name + "已被修改，保留");
  if (Status s = removeFile(file.path); s.failed()) return outcome(StepOutcome::failed, name + "未能删除：" + s->message);
  return outcome(StepOutcome::done, name + "已删除");
}

}  // namespace tw
