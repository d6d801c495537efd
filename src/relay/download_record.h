// The record beside a partial download (`<file>.resume`): which URL and version of the file it
// holds, and where each of the four parts goes on. A later run whose probe names the same
// version continues from it; a run whose probe gets no answer continues from it too, the
// record's validator in If-Range telling the server which file the bytes are of.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "relay/http_validators.h"

namespace tw {

struct PartRange {
  int64_t first = 0;
  int64_t last = -1;  // inclusive; last < first is an empty part
  bool empty() const { return last < first; }
};

// Quarter = total / 4; part 3 also takes the remainder. Below 4 bytes some parts are empty.
std::array<PartRange, 4> partLayout(int64_t total);

struct PartProgress {
  int64_t first = 0, next = 0, last = -1;  // next: the first byte the part still needs
};
struct DownloadRecord {
  std::string url;
  int64_t total = 0;
  std::string validator;
  std::array<PartProgress, 4> parts;
};
std::string downloadRecordPath(const std::string& destPath);  // destPath + ".resume"
std::string formatDownloadRecord(const DownloadRecord& record);
// Nothing for a text that is not a whole, consistent record of this layout.
[[nodiscard]] std::optional<DownloadRecord> parseDownloadRecord(std::string_view text);

// The version a record names: its validator was a strong one when it was written.
FileVersion versionOfRecord(const DownloadRecord& record);
// The record left by an earlier run for this URL, when the partial file beside it has the full
// length it names. Whether it is of the file the server has now is for the probe to say.
[[nodiscard]] std::optional<DownloadRecord> earlierRecord(const std::string& url, const std::string& destPath);
// Whether the record is of the file of this size and version.
bool describesFile(const DownloadRecord& record, int64_t total, const FileVersion& version);
int64_t bytesHeld(const DownloadRecord& record);
// Writes the record beside destPath, after flushing the file: the bytes a record names as
// present must be on the disk before the record is. A failure only costs the next run bytes.
void saveRecord(const std::string& destPath, const DownloadRecord& record);

}  // namespace tw
