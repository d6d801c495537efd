#include "template/inject.h"

#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/log.h"
#include "template/profile.h"
#include "template/zip.h"

namespace tw {
namespace {

constexpr size_t failedNamesShown = 10;

// The target of an entry: the profile joined with each "/"-separated part of the normalised name.
// Parts are appended as text: a path join would let a part such as "C:x" replace the profile.
std::string targetPath(const std::string& profileDir, const std::string& name) {
  std::string p = profileDir;
  for (size_t start = 0; start < name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (end > start) {
      p += pathSeparator;
      p += std::string_view(name).substr(start, end - start);
    }
    start = end + 1;
  }
  return p;
}

// Parent directory, read and write of one file entry; the error of the first that failed.
Status unpackEntry(const ZipArchive& archive, const ZipEntry& entry, const std::string& target) {
  if (auto err = createDirectories(parentPath(target)); err.failed()) return err;
  auto bytes = readZipEntry(archive, entry);
  if (!bytes) return bytes.error();
  return writeFileInPlace(target, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

void logFailures(const std::vector<std::string>& failed) {
  if (failed.empty()) return;
  debugLog("模板注入：" + std::to_string(failed.size()) + " 个文件写入失败（其余已写入）");
  for (size_t i = 0; i < failed.size() && i < failedNamesShown; ++i) debugLog("  失败：" + failed[i]);
  if (failed.size() > failedNamesShown) debugLog("  ...");
}

}  // namespace

Status injectChineseTemplate() { return injectTemplate(embedded::templateArchive(), codexProfileDir()); }

Status injectTemplate(std::span<const unsigned char> data, const std::string& profileDir) {
  if (auto err = statPath(profileDir); err.failed()) return wrapError("Codex 配置目录不存在（profile 未生成）：", err.error());
  auto archive = openZip(data);
  if (!archive) return wrapError("读取内嵌模板失败：", archive.error());

  std::vector<std::string> failed;
  for (const ZipEntry& entry : archive->entries) {
    const std::string name = normalizeZipName(entry.name);
    // A supplied snapshot must never reach outside the profile.
    if (!isContainedZipName(name)) {
      failed.push_back(name);
      continue;
    }
    const auto target = targetPath(profileDir, name);
    if (isZipDirectory(entry) || name.ends_with('/')) {
      (void)createDirectories(target);  // a directory that cannot be made shows up in its files' failures
      continue;
    }
    if (unpackEntry(*archive, entry, target).failed()) failed.push_back(name);
  }
  logFailures(failed);
  return ok;
}

Status verifyChineseTemplate() { return verifyTemplate(codexProfileDir()); }

Status verifyTemplate(const std::string& profileDir) {
  const std::string dir = joinPath(profileDir, "Default/Local Storage/leveldb");
  auto sizes = listEntrySizes(dir);
  if (!sizes) return wrapError("读取 " + dir + " 失败：", sizes.error());
  uint64_t total = 0;
  for (const auto& size : *sizes)
    if (size) total += *size;
  if (total < templateLevelDbMinimum)
    return makeError("leveldb 仅 " + std::to_string(total) + " 字节，远小于模板预期（可能未覆盖成功）");
  return ok;
}

}  // namespace tw
