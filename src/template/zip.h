// Reading a ZIP archive that lies in memory: the central directory, stored and deflated entries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw {

struct ZipEntry {
  std::string name;  // as stored (separators not normalised)
  uint16_t versionMadeBy = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t externalAttributes = 0;
  uint64_t localHeaderOffset = 0;
};

struct ZipArchive {
  std::span<const unsigned char> data;
  std::vector<ZipEntry> entries;  // in central directory order
};

// Reads the end record and the central directory; entries are read one by one later.
[[nodiscard]] Result<ZipArchive> openZip(std::span<const unsigned char> data);

// The whole entry, with its checksum and size checked against the central directory.
[[nodiscard]] Result<std::vector<unsigned char>> readZipEntry(const ZipArchive& archive, const ZipEntry& entry);

// Every backslash turned into a forward slash.
std::string normalizeZipName(std::string_view name);

// A directory either by its stored mode or by a trailing separator.
bool isZipDirectory(const ZipEntry& entry);

// False for a name that would leave the directory it is unpacked into: absolute, with a drive
// letter, or with a ".." segment. Expects a normalised name.
bool isContainedZipName(std::string_view normalized);

}  // namespace tw
