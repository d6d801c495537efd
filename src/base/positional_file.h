// Files written at named offsets (no shared file position), so that several workers can each fill
// their own region of one file: create or cut, give the file its final length, write, flush.
// Errors read as those of base/file_io.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "base/error.h"

namespace tw {

// An open file of the portable download code (a descriptor or a HANDLE alike): move-only, closed
// when it goes out of scope, so that no way out of a function leaves it open. Each worker opens
// its own.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(intptr_t value, std::string path) : value_(value), path_(std::move(path)) {}
  FileHandle(FileHandle&& other) noexcept : value_(other.value_), path_(std::move(other.path_)) { other.value_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      closeValue();
      value_ = other.value_;
      path_ = std::move(other.path_);
      other.value_ = -1;
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { closeValue(); }

  intptr_t value() const { return value_; }  // a descriptor on POSIX, a HANDLE on Windows; -1: none
  const std::string& path() const { return path_; }  // UTF-8, for error texts

 private:
  void closeValue();  // the result is of no interest to any caller
  intptr_t value_ = -1;
  std::string path_;
};

// Read and write, created when missing, cut to zero length when present (permission bits 0666).
[[nodiscard]] Result<FileHandle> createFileTruncated(const std::string& path);
// Write only, the file must exist; neither created nor cut.
[[nodiscard]] Result<FileHandle> openFileForWriting(const std::string& path);
// Asks that regions never written take no space and need no zeros: on NTFS, extending a file
// and then writing far into it makes the system zero the whole gap first, synchronously.
// Volumes without sparse files (FAT, exFAT) refuse; the caller goes on without it.
Status markSparse(const FileHandle& file);
Status setFileLength(const FileHandle& file, int64_t length);
[[nodiscard]] Result<int64_t> fileLength(const FileHandle& file);
// Puts what was written through any handle of the file on the disk: a record that names bytes
// as present must never reach the disk before the bytes themselves.
Status flushFile(const FileHandle& file);
// Writes all of data at offset, retrying short writes.
Status writeFileAt(const FileHandle& file, int64_t offset, std::span<const char> data);

}  // namespace tw
