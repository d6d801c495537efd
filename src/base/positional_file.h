// Files written at named offsets (no shared file position), so that several workers can each fill
// their own region of one file: create or cut, give the file its final length, write, flush.
// Errors read as those of base/file_io.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace tw {

// A plain value for the portable download code (a descriptor or a HANDLE alike), kept in results
// and optionals; each worker opens its own and closes it with closeFile.
struct FileHandle {
  intptr_t value = -1;  // a descriptor on POSIX, a HANDLE on Windows
  std::string path;     // UTF-8, for error texts
};

// Read and write, created when missing, cut to zero length when present (permission bits 0666).
Result<FileHandle> createFileTruncated(const std::string& path);
// Write only, the file must exist; neither created nor cut.
Result<FileHandle> openFileForWriting(const std::string& path);
// Asks that regions never written take no space and need no zeros: on NTFS, extending a file
// and then writing far into it makes the system zero the whole gap first, synchronously.
// Volumes without sparse files (FAT, exFAT) refuse; the caller goes on without it.
Status markSparse(const FileHandle& file);
Status setFileLength(const FileHandle& file, int64_t length);
Result<int64_t> fileLength(const FileHandle& file);
// Puts what was written through any handle of the file on the disk: a record that names bytes
// as present must never reach the disk before the bytes themselves.
Status flushFile(const FileHandle& file);
// Writes all of data at offset, retrying short writes.
Status writeFileAt(const FileHandle& file, int64_t offset, std::span<const char> data);
void closeFile(FileHandle& file);  // the result is of no interest to any caller

}  // namespace tw
