// The few file-system operations the program needs (the Codex home, the shortcut's icon, the
// downloaded package), on UTF-8 paths in the platform's form. Paths stay UTF-8 text everywhere
// and become UTF-16 only at the system call: no path ever passes through the ANSI code page.
// Errors read "<operation> <path>: <the system's reason>", e.g.
// "open C:\Users\x\.codex\config.toml: Access is denied." (on Windows the reason is the
// system's own message for the Win32 error, in the user's language).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/path.h"

namespace tw {

// "<operation> <path>: <the system's reason for code>", the form of every error below; `code` is a
// Win32 error code on Windows, an errno value elsewhere.
Error osError(std::string_view operation, std::string_view path, unsigned long code);

// Another program (a virus scanner, the search indexer, a sync client) may hold a file for a
// moment right after the wizard or the user touched it. Every step below on an existing or new file
// (opening and reading it, creating and writing the temporary file, the swap, the copy and the
// clean-up deletions) that fails with a sharing or lock violation, access denied (unless the
// path is a directory or a read-only file, which no waiting changes) or
// ERROR_UNABLE_TO_REMOVE_REPLACED is tried again with a growing pause until at least this long
// has passed since its first try; then its last error is returned. POSIX has no such transient
// errors. A step that succeeded only after waiting logs one line.
inline constexpr std::chrono::milliseconds fileBusyPatience{5000};

[[nodiscard]] Result<std::string> readWholeFile(const std::string& path);

// The same, except that only a missing file (ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND,
// ENOENT) or a directory at the path gives nullopt ("no file"); any other failure is an error, so
// that a file that may not be read for the moment is never taken for one that is not there.
[[nodiscard]] Result<std::optional<std::string>> readFileIfPresent(const std::string& path);

// Replaces the file's content with `bytes` so that a reader (or a crash, a full disk) sees either
// the old file whole or the new one whole, never a cut one: the bytes go to a temporary file
// in the same folder, reach the disk, and are then swapped in. On failure the old file is
// untouched and the temporary file is gone. An existing file that this user may not write is
// refused, as it would be by an in-place write; otherwise it keeps its attributes and
// permissions (on Windows also its access-control list). `mode` applies to a new file: permission
// bits on POSIX; on Windows only the read-only attribute when it lacks owner write. A symbolic
// link stays a link: the file it leads to is replaced.
// Whatever fails, the path is never left without a file that existed before: on Windows the old
// file is first swapped to a name of the wizard's own, and put back (or, when that is gone, the new file is
// moved in, which counts as success) before the temporary file and that name are removed. When
// not even that is possible, both stay beside the path and the log names them.
Status writeWholeFile(const std::string& path, std::string_view bytes, unsigned mode);

// Creates `path` with `bytes` and flushes it to disk, never replacing an existing file (that
// fails). A file left half-written by a failure is removed.
Status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode);

// Writes `bytes` over the file where it stands: created when missing (0644 on POSIX), truncated
// otherwise, written, closed; no temporary file and no flush. Only for files that nothing of the
// user's depends on, such as the app's profile seeded from the template, where a cut file costs
// nothing a second run does not mend. A hidden or system file is accepted. On Windows the whole
// open-write-close is one step under the wait above (a directory or read-only file in the way
// fails at once); the error is that of the step that failed ("open", "write" or "close").
Status writeFileInPlace(const std::string& path, std::string_view bytes);

// True when the file system can report on the path (any kind of entry).
bool pathExists(const std::string& path);

// None when the file system can report on the path (any kind of entry), else the reason.
Status statPath(const std::string& path);

// The direct entries of a directory with their sizes as the platform reports them; nullopt for
// an entry whose information cannot be read.
[[nodiscard]] Result<std::vector<std::optional<uint64_t>>> listEntrySizes(const std::string& dir);

// The names of the plain files directly in a directory (no sub-directories), in no set order.
[[nodiscard]] Result<std::vector<std::string>> listFileNames(const std::string& dir);

// Deletes a file (not a directory).
Status removeFile(const std::string& path);

// Deletes a directory that has no entries; one with entries is refused and stays.
Status removeEmptyDirectory(const std::string& path);

// Creates the directory and its missing parents; an existing directory is fine.
Status createDirectories(const std::string& path);

// For tests: a seam through which the Windows steps above meet chosen system errors and run on a
// virtual clock. Each step asks `fault` first; a non-zero answer (a Win32 error code) is taken as
// that step's failure and the step itself does not run. The hook may change the files
// itself to stand for what a partly failed system call leaves (see FileStepCall).
enum class FileStep {
  Open,             // opening an existing file for reading, or to see whether it may be written;
                    // opening (or creating) a file to write it in place
  CreateTemporary,  // creating the temporary file (and a new file, such as the kept copy)
  Write,            // writing and flushing the bytes into it (or into a file written in place)
  Swap,             // ReplaceFileW of the old file, or the rename onto a path with no file yet
  Restore,          // moving the wizard's name for the old file, or the new file, back onto the path
  Remove,           // a clean-up deletion
};
struct FileStepCall {
  FileStep step;
  std::string path;         // the file the step is about (for Swap and Restore: the target)
  std::string replacement;  // Swap: the temporary file; Restore: what is moved onto the path
  std::string backup;       // Swap: the name the old file is moved to
};
struct FileSeam {
  std::function<unsigned long(const FileStepCall&)> fault;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
// Installs the seam for the whole process (members left empty keep the real behaviour); an empty
// FileSeam restores it. Not for concurrent use with the file operations.
void setFileSeamForTesting(FileSeam seam);

}  // namespace tw
