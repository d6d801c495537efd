#include "config/undo_files.h"

#include <expected>

#include "base/file_io.h"
#include "base/log.h"
#include "base/sha256.h"
#include "config/skill_files.h"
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

}  // namespace

StepOutcome undoConfigFile(const std::string& codexHome, const InstallRecord& r) {
  if (!r.configChanged) return outcome(StepOutcome::nothing, "config.toml：本工具没有改动过");
  const std::string path = joinPath(codexHome, "config.toml");
  const std::expected<std::string, StepOutcome> current = currentText(path, "config.toml");
  if (!current) return current.error();
  const std::string& text = *current;

  std::optional<std::string> restored;
  std::vector<std::string> keptKeys;
  if (sha256Hex(text) == r.configWrittenSha256 && !r.configBefore.existed) {
    restored = std::nullopt;
  } else if (std::optional<std::string> copy = intactCopy(r.configCopy, r.configBeforeSha256);
             copy && sha256Hex(text) == r.configWrittenSha256) {
    restored = std::move(copy);
  } else {
    Result<std::optional<std::string>> undone = undoConfigToml(text, r.configBefore, keptKeys);
    if (!undone) return outcome(StepOutcome::failed, "config.toml 未改动：" + undone.error().message);
    restored = std::move(*undone);
    if (restored && *restored == text) return outcome(StepOutcome::left, "config.toml 中已没有本工具的设置，未改动");
  }
  if (Status s = replaceAfterCopy(path, text, restored); s.failed())
    return outcome(StepOutcome::failed, "config.toml 未能恢复：" + s->message);
  std::string done = restored ? "config.toml 已恢复为配置前的设置" : "config.toml 已删除（配置前没有此文件）";
  for (const std::string& key : keptKeys) done += "；" + key + " 保留了您后来修改的值";
  return outcome(StepOutcome::done, done);
}

StepOutcome undoAuthFile(const std::string& codexHome, const InstallRecord& r) {
  if (!r.authWritten) return outcome(StepOutcome::nothing, "auth.json：本工具没有写过");
  const std::string path = joinPath(codexHome, "auth.json");
  const std::expected<std::string, StepOutcome> current = currentText(path, "auth.json");
  if (!current) return current.error();
  const std::string sha = sha256Hex(*current);
  if (sha != r.authWrittenSha256)
    return outcome(StepOutcome::left, "auth.json 在配置后被修改过（例如重新登录），保持不变");
  if (!r.authExisted) {
    if (Status s = removeFile(path); s.failed()) return outcome(StepOutcome::failed, "auth.json 未能删除：" + s->message);
    return outcome(StepOutcome::done, "auth.json 已删除（配置前没有此文件）");
  }
  if (sha == r.authBeforeSha256) return outcome(StepOutcome::nothing, "auth.json 与配置前相同");
  const std::optional<std::string> before = intactCopy(r.authCopy, r.authBeforeSha256);
  if (!before)
    return outcome(StepOutcome::failed, "配置前的 auth.json 副本（" + r.authCopy + "）已不存在或被改动，auth.json 未改动");
  if (Status s = writeWholeFile(path, *before, authMode); s.failed())
    return outcome(StepOutcome::failed, "auth.json 未能恢复：" + s->message);
  return outcome(StepOutcome::done, "auth.json 已恢复为配置前的内容");
}

StepOutcome removeSkillFiles(const std::string& codexHome, const InstallRecord& r) {
  if (r.skillFiles.empty()) return outcome(StepOutcome::nothing, "技能文件：本工具没有写过");
  std::vector<std::string> kept, failed;
  int removed = 0;
  for (const RecordedFile& f : r.skillFiles) {
    const std::string path = joinPath(codexHome, f.path);
    const Result<std::optional<std::string>> bytes = readFileIfPresent(path);
    if (!bytes) {
      failed.push_back(bytes.error().message);
      continue;
    }
    if (!*bytes) continue;
    if (sha256Hex(**bytes) != f.sha256) {
      kept.push_back(f.path);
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
