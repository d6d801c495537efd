#include "template/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

namespace tw {
namespace {

constexpr uint32_t localHeaderSig = 0x04034b50;
constexpr uint32_t centralHeaderSig = 0x02014b50;
constexpr uint32_t endSig = 0x06054b50;
constexpr uint32_t zip64EndSig = 0x06064b50;
constexpr uint32_t zip64LocatorSig = 0x07064b50;
constexpr size_t endSize = 22;
constexpr size_t centralHeaderSize = 46;
constexpr size_t localHeaderSize = 30;

const char* const notZip = "zip: not a valid zip file";

// Little-endian reads that never run past the data they were given.
struct Reader {
  std::span<const unsigned char> data;
  size_t pos = 0;
  bool fine = true;

  bool has(size_t n) const { return fine && pos <= data.size() && data.size() - pos >= n; }
  uint64_t read(size_t n) {
    if (!has(n)) {
      fine = false;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(data[pos + i]) << (8 * i);
    pos += n;
    return v;
  }
  uint16_t u16() { return static_cast<uint16_t>(read(2)); }
  uint32_t u32() { return static_cast<uint32_t>(read(4)); }
  uint64_t u64() { return read(8); }
  std::span<const unsigned char> bytes(size_t n) {
    if (!has(n)) {
      fine = false;
      return {};
    }
    auto s = data.subspan(pos, n);
    pos += n;
    return s;
  }
};

struct Directory {
  uint64_t count = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
};

std::optional<size_t> findEndRecord(std::span<const unsigned char> data) {
  if (data.size() < endSize) return std::nullopt;
  // The end record is followed only by a comment of at most 65,535 bytes.
  const size_t lowest = data.size() > endSize + 0xFFFF ? data.size() - endSize - 0xFFFF : 0;
  for (size_t at = data.size() - endSize + 1; at-- > lowest;) {
    Reader r{data, at};
    if (r.u32() == endSig) return at;
  }
  return std::nullopt;
}

Result<Directory> readDirectoryLocation(std::span<const unsigned char> data) {
  const auto end = findEndRecord(data);
  if (!end) return fail(notZip);
  Reader r{data, *end + 4};
  r.u16();  // this disk
  r.u16();  // disk with the directory
  r.u16();  // entries on this disk
  Directory dir{r.u16(), r.u32(), r.u32()};
  if (dir.count != 0xFFFF && dir.size != 0xFFFFFFFF && dir.offset != 0xFFFFFFFF) return dir;
  // Zip64: the locator sits right before the end record.
  if (*end < 20) return fail(notZip);
  Reader loc{data, *end - 20};
  if (loc.u32() != zip64LocatorSig) return fail(notZip);
  loc.u32();
  Reader z{data, static_cast<size_t>(std::min<uint64_t>(loc.u64(), data.size()))};
  if (z.u32() != zip64EndSig) return fail(notZip);
  z.u64();  // record size
  z.u16();  // version made by
  z.u16();  // version needed
  z.u32();  // this disk
  z.u32();  // disk with the directory
  z.u64();  // entries on this disk
  dir = Directory{z.u64(), z.u64(), z.u64()};
  if (!z.fine) return fail(notZip);
  return dir;
}

// Sizes and offset that do not fit 32 bits live in the Zip64 extra field, in this order.
bool applyZip64Extra(ZipEntry& e, std::span<const unsigned char> extra) {
  Reader r{extra};
  while (r.has(4)) {
    const uint16_t id = r.u16();
    const uint16_t len = r.u16();
    Reader field{r.bytes(len)};
    if (!r.fine) return false;
    if (id != 0x0001) continue;
    if (e.uncompressedSize == 0xFFFFFFFF) e.uncompressedSize = field.u64();
    if (e.compressedSize == 0xFFFFFFFF) e.compressedSize = field.u64();
    if (e.localHeaderOffset == 0xFFFFFFFF) e.localHeaderOffset = field.u64();
    return field.fine;
  }
  return true;
}

Status inflateInto(std::span<const unsigned char> in, std::vector<unsigned char>& out, const std::string& name) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return makeError("zip: cannot start inflate");
  size_t inPos = 0, outPos = 0;
  unsigned char spill[1];
  int rc = Z_OK;
  while (rc == Z_OK) {
    const size_t inChunk = std::min<size_t>(in.size() - inPos, 1u << 30);
    z.next_in = const_cast<unsigned char*>(in.data() + inPos);
    z.avail_in = static_cast<uInt>(inChunk);
    const bool full = outPos == out.size();
    // Once the declared size is reached, one spare byte shows whether the data goes on.
    z.next_out = full ? spill : out.data() + outPos;
    z.avail_out = full ? 1u : static_cast<uInt>(std::min<size_t>(out.size() - outPos, 1u << 30));
    const uInt outBefore = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    inPos += inChunk - z.avail_in;
    const size_t produced = outBefore - z.avail_out;
    if (full && produced > 0) {
      inflateEnd(&z);
      return makeError("zip: size mismatch in " + name);
    }
    outPos += produced;
    if (rc == Z_BUF_ERROR) {  // no progress possible: the input has run out
      if (inPos == in.size() || produced == 0) break;
      rc = Z_OK;
    }
  }
  std::string why = z.msg ? z.msg : "";
  inflateEnd(&z);
  if (rc == Z_STREAM_END) {
    if (outPos != out.size()) return makeError("zip: size mismatch in " + name);
    return ok;
  }
  if (rc == Z_OK || rc == Z_BUF_ERROR) return makeError("zip: unexpected end of compressed data in " + name);
  return makeError("zip: corrupt compressed data in " + name + (why.empty() ? "" : ": " + why));
}

uint32_t crcOf(const std::vector<unsigned char>& bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t n = std::min<size_t>(bytes.size() - pos, 1u << 30);
    crc = crc32(crc, bytes.data() + pos, static_cast<uInt>(n));
    pos += n;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

Result<ZipArchive> openZip(std::span<const unsigned char> data) {
  auto dir = readDirectoryLocation(data);
  if (!dir) return fail(dir.error());
  if (dir->offset > data.size() || dir->size > data.size() - dir->offset) return fail(notZip);
  ZipArchive archive{data, {}};
  Reader r{data.subspan(static_cast<size_t>(dir->offset), static_cast<size_t>(dir->size))};
  // Each header takes at least 46 bytes: a count beyond that is a lie, not a reason to allocate.
  archive.entries.reserve(static_cast<size_t>(std::min<uint64_t>(dir->count, dir->size / centralHeaderSize)));
  for (uint64_t i = 0; i < dir->count; ++i) {
    if (r.u32() != centralHeaderSig) return fail(notZip);
    ZipEntry e;
    e.versionMadeBy = r.u16();
    r.u16();  // version needed
    e.flags = r.u16();
    e.method = r.u16();
    r.u32();  // modification time and date
    e.crc32 = r.u32();
    e.compressedSize = r.u32();
    e.uncompressedSize = r.u32();
    const uint16_t nameLen = r.u16(), extraLen = r.u16(), commentLen = r.u16();
    r.u16();  // disk
    r.u16();  // internal attributes
    e.externalAttributes = r.u32();
    e.localHeaderOffset = r.u32();
    const auto name = r.bytes(nameLen);
    const auto extra = r.bytes(extraLen);
    r.bytes(commentLen);
    if (!r.fine || !applyZip64Extra(e, extra)) return fail(notZip);
    e.name.assign(name.begin(), name.end());
    archive.entries.push_back(std::move(e));
  }
  return archive;
}

Result<std::vector<unsigned char>> readZipEntry(const ZipArchive& archive, const ZipEntry& entry) {
  const auto data = archive.data;
  if (entry.flags & 0x1) return fail("zip: encrypted entry " + entry.name);
  if (entry.method != 0 && entry.method != 8) return fail("zip: unsupported compression method in " + entry.name);
  if (entry.localHeaderOffset > data.size()) return fail(notZip);
  Reader r{data, static_cast<size_t>(entry.localHeaderOffset)};
  if (r.u32() != localHeaderSig) return fail(notZip);
  r.bytes(localHeaderSize - 8);
  const uint16_t nameLen = r.u16(), extraLen = r.u16();
  r.bytes(size_t(nameLen) + extraLen);
  const auto compressed = r.bytes(static_cast<size_t>(std::min<uint64_t>(entry.compressedSize, SIZE_MAX)));
  if (!r.fine) return fail("zip: entry " + entry.name + " runs past the end of the archive");

  // Deflate cannot expand data more than about 1,032 times: a larger declared size is a lie.
  const bool plausible = entry.method == 0 ? entry.uncompressedSize == entry.compressedSize
                                           : entry.uncompressedSize <= entry.compressedSize * 1032 + 1024;
  if (!plausible) return fail("zip: size mismatch in " + entry.name);
  std::vector<unsigned char> out(static_cast<size_t>(entry.uncompressedSize));
  if (entry.method == 0) {
    std::copy(compressed.begin(), compressed.end(), out.begin());
  } else if (auto err = inflateInto(compressed, out, entry.name); err.failed()) {
    return fail(err.error());
  }
  if (crcOf(out) != entry.crc32) return fail("zip: checksum error in " + entry.name);
  return out;
}

std::string normalizeZipName(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

bool isZipDirectory(const ZipEntry& entry) {
  if (!entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\')) return true;
  switch (entry.versionMadeBy >> 8) {
    case 3:   // Unix
    case 19:  // macOS
      return ((entry.externalAttributes >> 16) & 0170000) == 0040000;
    case 0:   // MS-DOS
    case 11:  // NTFS
    case 14:  // VFAT
      return (entry.externalAttributes & 0x10) != 0;
    default:
      return false;
  }
}

bool isContainedZipName(std::string_view name) {
  if (!name.empty() && name.front() == '/') return false;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace tw
