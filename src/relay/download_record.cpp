#include "relay/download_record.h"

#include <cstdio>
#include <vector>

#include "base/file_io.h"
#include "base/positional_file.h"
#include "base/text.h"

namespace tw {

std::array<PartRange, 4> partLayout(int64_t total) {
  const int64_t quarter = total / 4;
  std::array<PartRange, 4> parts;
  for (int i = 0; i < 4; ++i) {
    parts[i].first = i * quarter;
    parts[i].last = i == 3 ? total - 1 : i * quarter + quarter - 1;
  }
  return parts;
}

std::string downloadRecordPath(const std::string& destPath) { return destPath + ".resume"; }

FileVersion versionOfRecord(const DownloadRecord& record) {
  FileVersion version;
  if (startsWith(record.validator, "\"")) version.etag = record.validator;
  else version.lastModified = record.validator;
  version.dateIsStrong = true;  // a record only ever holds a strong one
  return version;
}

std::string formatDownloadRecord(const DownloadRecord& record) {
  std::string text = "tarnwell-download 1\nurl " + record.url + "\nsize " + std::to_string(record.total) +
                     "\nvalidator " + record.validator + "\n";
  for (const PartProgress& p : record.parts)
    text += "part " + std::to_string(p.first) + " " + std::to_string(p.next) + " " + std::to_string(p.last) + "\n";
  return text;
}

std::optional<DownloadRecord> parseDownloadRecord(std::string_view text) {
  std::vector<std::string_view> pieces = splitAt(text, '\n');
  if (!pieces.back().empty()) return std::nullopt;  // a record is only whole with its last line end
  const std::vector<std::string> lines(pieces.begin(), pieces.end() - 1);
  if (lines.size() != 8 || lines[0] != "tarnwell-download 1") return std::nullopt;
  auto field = [&](size_t i, std::string_view name) -> std::optional<std::string> {
    if (!startsWith(lines[i], std::string(name) + " ")) return std::nullopt;
    return lines[i].substr(name.size() + 1);
  };
  DownloadRecord record;
  const std::optional<std::string> url = field(1, "url"), size = field(2, "size"), validator = field(3, "validator");
  if (!url || !size || !validator || url->empty() || validator->empty()) return std::nullopt;
  record.url = *url;
  record.validator = *validator;
  long long total = 0;
  int used = 0;
  if (std::sscanf(size->c_str(), "%lld%n", &total, &used) != 1 || static_cast<size_t>(used) != size->size() || total <= 0)
    return std::nullopt;
  record.total = total;
  const std::array<PartRange, 4> layout = partLayout(record.total);
  for (size_t i = 0; i < 4; ++i) {
    long long first = 0, next = 0, last = 0;
    if (std::sscanf(lines[4 + i].c_str(), "part %lld %lld %lld%n", &first, &next, &last, &used) != 3 ||
        static_cast<size_t>(used) != lines[4 + i].size())
      return std::nullopt;
    if (first != layout[i].first || last != layout[i].last) return std::nullopt;
    if (!layout[i].empty() && (next < first || next > last + 1)) return std::nullopt;
    if (layout[i].empty() && next != first) return std::nullopt;
    record.parts[i] = PartProgress{first, next, last};
  }
  return record;
}

std::optional<DownloadRecord> earlierRecord(const std::string& url, const std::string& destPath) {
  Result<std::string> text = readWholeFile(downloadRecordPath(destPath));
  if (!text) return std::nullopt;
  std::optional<DownloadRecord> record = parseDownloadRecord(*text);
  if (!record || record->url != url) return std::nullopt;
  Result<FileHandle> file = openFileForWriting(destPath);
  if (!file) return std::nullopt;
  Result<int64_t> length = fileLength(*file);
  if (!length || *length != record->total) return std::nullopt;
  return record;
}

bool describesFile(const DownloadRecord& record, int64_t total, const FileVersion& version) {
  const std::optional<std::string> validator = version.lastingValidator();
  return validator && record.total == total && record.validator == *validator;
}

int64_t bytesHeld(const DownloadRecord& record) {
  int64_t have = 0;
  for (const PartProgress& p : record.parts) have += p.next - p.first;
  return have;
}

void saveRecord(const std::string& destPath, const DownloadRecord& record) {
  Result<FileHandle> file = openFileForWriting(destPath);
  if (!file || flushFile(*file).failed()) return;
  (void)writeWholeFile(downloadRecordPath(destPath), formatDownloadRecord(record), 0644);
}

}  // namespace tw
