#include <windows.h>

#include <algorithm>

#include "base/file_io.h"
#include "base/file_io_retry.h"
#include "base/log.h"
#include "base/text.h"
#include "base/win32.h"

namespace tw {

namespace {

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(longPathForm(path).c_str()); }

bool isDirectory(const std::string& path) {
  const DWORD a = attributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

using fileio::Failure;
using fileio::injectedFault;
using fileio::retryWhileBusy;

Failure lastFailure(const char* op, const std::string& path) { return Failure{GetLastError(), op, path}; }
Error toError(const Failure& f) { return osError(f.op, f.path, f.code); }

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Whether another program may let go of `path` soon. Access denied passes for a file held with a
// pending delete or scanned under an exclusive lock, but never for a directory or a read-only file.
bool mayPass(unsigned long code, const std::wstring& path) {
  switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      return true;
    case ERROR_ACCESS_DENIED: {
      const DWORD a = GetFileAttributesW(path.c_str());
      return a == INVALID_FILE_ATTRIBUTES || !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
    }
    default:
      return false;
  }
}

std::function<bool(const Failure&)> mayPassAt(const std::wstring& path) {
  return [path](const Failure& f) { return mayPass(f.code, path); };
}

// Opens and reads the whole file into `out`, as one step that is tried again as a whole.
Failure readInto(const std::string& path, std::string& out) {
  const std::wstring wide = longPathForm(path);
  return retryWhileBusy("read " + path, [&]() -> Failure {
    out.clear();
    if (unsigned long code = injectedFault({FileStep::Open, path, {}, {}})) return Failure{code, "open", path};
    Handle f{CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!f) return lastFailure("open", path);
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(f.get(), buf, sizeof buf, &n, nullptr)) return lastFailure("read", path);
      if (n == 0) return {};
      out.append(buf, n);
    }
  }, mayPassAt(wide));
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  std::string out;
  if (Failure f = readInto(path, out)) return fail(toError(f));
  return out;
}

Result<std::optional<std::string>> readFileIfPresent(const std::string& path) {
  std::string out;
  const Failure f = readInto(path, out);
  if (!f) return std::optional<std::string>(std::move(out));
  if (f.code == ERROR_FILE_NOT_FOUND || f.code == ERROR_PATH_NOT_FOUND) return std::nullopt;
  // Opening a directory as a file is refused with access denied.
  if (f.code == ERROR_ACCESS_DENIED && isDirectory(path)) return std::nullopt;
  return fail(toError(f));
}

namespace {

// Writes all of `bytes`; `path` names the file in errors.
Failure writeAll(HANDLE f, const std::string& path, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(f, bytes.data() + done, chunk, &n, nullptr)) return lastFailure("write", path);
    // Success with nothing written (seen from filter drivers) would otherwise loop for ever.
    if (n == 0) return Failure{ERROR_WRITE_FAULT, "write", path};
    done += n;
  }
  return {};
}

// The same, then flushes them to the disk.
Failure writeAllAndFlush(HANDLE f, const std::string& path, std::string_view bytes) {
  if (Failure failed = writeAll(f, path, bytes)) return failed;
  if (!FlushFileBuffers(f)) return lastFailure("flush", path);
  return {};
}

std::wstring temporaryNameFor(const std::wstring& path, const wchar_t* suffix) {
  static LONG counter = 0;
  return path + L".tw-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(InterlockedIncrement(&counter)) + suffix;
}

// Creates `file` (CREATE_NEW), writes and flushes `bytes` into it and closes it; a file left
// half-written is removed again. `named` is the path errors of the write name.
Failure createAndWrite(const std::wstring& file, const std::string& named, std::string_view bytes, DWORD attributes) {
  const std::string text = fromWide(file);
  if (unsigned long code = injectedFault({FileStep::CreateTemporary, text, {}, {}})) return Failure{code, "open", text};
  Handle h(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
  if (!h) return lastFailure("open", text);
  Failure f;
  if (unsigned long code = injectedFault({FileStep::Write, text, {}, {}}))
    f = Failure{code, "write", named};
  else
    f = writeAllAndFlush(h.get(), named, bytes);
  if (!h.close() && !f) f = lastFailure("close", named);
  if (f) {
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(file.c_str());
  }
  return f;
}

// Deletes a file the wizard made; a failure after the retries is only logged, the caller's result stands.
void removeOurFile(const std::wstring& file) {
  if (!exists(file)) return;
  const std::string text = fromWide(file);
  const Failure f = retryWhileBusy("delete " + text, [&]() -> Failure {
    if (unsigned long code = injectedFault({FileStep::Remove, text, {}, {}})) return Failure{code, "delete", text};
    if (!DeleteFileW(file.c_str())) return lastFailure("delete", text);
    return {};
  }, mayPassAt(file));
  if (f) debugLog("未能删除临时文件：" + toError(f).message);
}

// Moves `from` onto the empty name `to` (nothing is replaced).
Failure restore(const std::wstring& to, const std::wstring& from, const std::string& named) {
  const std::string toText = fromWide(to), fromText = fromWide(from);
  return retryWhileBusy("rename " + fromText, [&]() -> Failure {
    if (unsigned long code = injectedFault({FileStep::Restore, toText, fromText, {}})) return Failure{code, "rename", named};
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return lastFailure("rename", named);
    return {};
  }, mayPassAt(from));
}

// The file a symbolic link leads to, as the system names it ("\\?\C:\..."); the path itself when
// it is no symbolic link (or one whose target cannot be opened, which then is replaced like a file).
std::wstring replacedFileFor(const std::string& path) {
  const std::wstring wide = longPathForm(path);
  const DWORD a = GetFileAttributesW(wide.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT) || (a & FILE_ATTRIBUTE_DIRECTORY))
    return wide;
  constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  Handle link{CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!link || !GetFileInformationByHandleEx(link.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
      tag.ReparseTag != IO_REPARSE_TAG_SYMLINK)
    return wide;  // other reparse points (cloud placeholders, deduplicated files) are files to replace
  Handle target{CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (!target) return wide;
  const DWORD need = GetFinalPathNameByHandleW(target.get(), nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (need == 0) return wide;
  std::wstring final(need, L'\0');
  const DWORD got = GetFinalPathNameByHandleW(target.get(), final.data(), need, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (got == 0 || got >= need) return wide;
  final.resize(got);
  return final;
}

// Whether the file at `path` reads back as exactly `bytes` (an unreadable file does not).
bool holds(const std::wstring& path, std::string_view bytes) {
  std::string now;
  return !readInto(fromWide(path), now) && now == bytes;
}

// Moves the file another program made at `target` to a name of the wizard's beside it, so that
// the user's old file can go back without destroying that one; the log names where it went.
void moveStrangerAside(const std::wstring& target, const std::string& requested) {
  const std::wstring aside = temporaryNameFor(target, L".other");
  if (!restore(aside, target, requested))
    debugLog("替换期间另一程序在 " + requested + " 新建了文件，已移到 " + fromWide(aside));
}

}  // namespace

Status writeWholeFile(const std::string& requested, std::string_view bytes, unsigned mode) {
  const std::wstring target = replacedFileFor(requested);
  const std::string targetText = fromWide(target);
  const DWORD oldAttributes = GetFileAttributesW(target.c_str());
  const bool existed = oldAttributes != INVALID_FILE_ATTRIBUTES;
  if (existed) {
    // Swapping needs only the folder's permission; a file the user made read-only, one another
    // program holds open against writers, or a directory of that name must still be refused.
    const Failure f = retryWhileBusy("open " + requested, [&]() -> Failure {
      if (unsigned long code = injectedFault({FileStep::Open, targetText, {}, {}})) return Failure{code, "open", requested};
      Handle probe{CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
      if (!probe) return lastFailure("open", requested);
      return {};
    }, mayPassAt(target));
    if (f) return toError(f);
  }

  std::wstring temp;
  Failure f = retryWhileBusy("open " + requested, [&]() -> Failure {
    for (int attempt = 0; attempt < 100; ++attempt) {
      temp = temporaryNameFor(target, L".tmp");
      Failure made = createAndWrite(temp, requested, bytes, FILE_ATTRIBUTE_NORMAL);
      if (made.code != ERROR_FILE_EXISTS) return made;
    }
    return Failure{ERROR_FILE_EXISTS, "open", fromWide(temp)};
  }, [&](const Failure& failed) { return mayPass(failed.code, temp); });
  if (f) return toError(f);
  const std::string tempText = fromWide(temp);

  if (!existed) {
    f = retryWhileBusy("rename " + requested, [&]() -> Failure {
      if (unsigned long code = injectedFault({FileStep::Swap, targetText, tempText, {}})) return Failure{code, "rename", requested};
      if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return lastFailure("rename", requested);
      return {};
    }, mayPassAt(target));
    if (f) {
      removeOurFile(temp);
      return toError(f);
    }
    if (!(mode & 0200)) SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
    return ok;
  }

  // ReplaceFileW keeps the old file's access-control list and creation time, and on Windows its
  // attributes too; Wine's does not carry attributes over, so they are put on the new file first.
  const DWORD keep = oldAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (keep) SetFileAttributesW(temp.c_str(), keep);
  // With a name for the old file, a swap that fails half way leaves every piece under a name the wizard
  // know: without one, ERROR_UNABLE_TO_MOVE_REPLACEMENT means the old file is already gone.
  const std::wstring backup = temporaryNameFor(target, L".old");
  const std::string backupText = fromWide(backup);
  f = retryWhileBusy("replace " + requested, [&]() -> Failure {
    if (unsigned long code = injectedFault({FileStep::Swap, targetText, tempText, backupText}))
      return Failure{code, "replace", requested};
    if (!ReplaceFileW(target.c_str(), temp.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
      return lastFailure("replace", requested);
    return {};
  }, [&](const Failure& failed) { return exists(target) && mayPass(failed.code, target); });
  if (!f) {
    removeOurFile(backup);
    return ok;
  }

  // Never leave the path without a file: the old one back, or failing that the new one. After
  // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 the old file sits under our name for it, and another
  // program (a sync client restoring "its" copy, an editor saving) may have made a file at the
  // path meanwhile: unless that file holds our new bytes, it is moved aside and the old one put back.
  bool newMovedIn = false;
  if (exists(backup)) {
    if (exists(target) && !holds(target, bytes)) moveStrangerAside(target, requested);
    if (!exists(target) && !restore(target, backup, requested)) debugLog("替换失败，已放回原文件：" + requested);
  }
  if (!exists(target) && exists(temp)) {
    if (!restore(target, temp, requested)) {
      newMovedIn = true;
      debugLog("替换失败且原文件已不在，已放入新内容：" + requested);
    }
  }
  if (!exists(target)) {
    debugLog("替换失败，无法放回 " + requested + "：原内容在 " + backupText + "，新内容在 " + tempText);
    return toError(f);
  }
  removeOurFile(temp);
  // Our name for the old bytes goes only when the path holds the new ones (the caller keeps its
  // own copy of the old); otherwise it may be the last copy of them.
  const bool ours = holds(target, bytes);
  if (exists(backup)) {
    if (ours) {
      removeOurFile(backup);
    } else {
      debugLog("替换失败，原内容保留在 " + backupText);
    }
  }
  if (newMovedIn || ours) return ok;
  return toError(f);
}

Status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::wstring wide = longPathForm(path);
  const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  if (Failure f = retryWhileBusy("open " + path, [&] { return createAndWrite(wide, path, bytes, attributes); },
                                 mayPassAt(wide)))
    return toError(f);
  return ok;
}

Status writeFileInPlace(const std::string& path, std::string_view bytes) {
  const std::wstring wide = longPathForm(path);
  if (Failure f = retryWhileBusy("write " + path, [&]() -> Failure {
        if (unsigned long code = injectedFault({FileStep::Open, path, {}, {}})) return Failure{code, "open", path};
        // OPEN_ALWAYS and truncation rather than CREATE_ALWAYS, which refuses hidden or system files.
        Handle h(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h) return lastFailure("open", path);
        Failure failed;
        if (!SetEndOfFile(h.get()))
          failed = lastFailure("open", path);
        else if (unsigned long code = injectedFault({FileStep::Write, path, {}, {}}))
          failed = Failure{code, "write", path};
        else
          failed = writeAll(h.get(), path, bytes);
        // Closed even after a failed write; the first failure is the one reported.
        if (!h.close() && !failed) failed = lastFailure("close", path);
        return failed;
      }, mayPassAt(wide)))
    return toError(f);
  return ok;
}

namespace {

// One removal, named `what` in its texts, tried again while `mayPass` says the failure is another
// program holding the path for a moment.
template <class Remove>
Status removeWhileHeld(const char* what, const std::string& path, Remove remove,
                       const std::function<bool(const Failure&)>& mayPass) {
  const std::wstring wide = longPathForm(path);
  if (Failure f = retryWhileBusy(what + (" " + path), [&]() -> Failure {
        if (unsigned long code = injectedFault({FileStep::Remove, path, {}, {}})) return Failure{code, what, path};
        if (!remove(wide.c_str())) return lastFailure(what, path);
        return {};
      }, mayPass))
    return toError(f);
  return ok;
}

}  // namespace

Status removeFile(const std::string& path) {
  return removeWhileHeld("delete", path, DeleteFileW, mayPassAt(longPathForm(path)));
}

Status removeEmptyDirectory(const std::string& path) {
  // An Explorer window or a scanner looking into the folder holds it for a moment.
  return removeWhileHeld("rmdir", path, RemoveDirectoryW,
                         [](const Failure& f) { return f.code == ERROR_SHARING_VIOLATION; });
}

bool pathExists(const std::string& path) { return attributesOf(path) != INVALID_FILE_ATTRIBUTES; }

Status statPath(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(longPathForm(path).c_str(), GetFileExInfoStandard, &data))
    return osError("stat", path, GetLastError());
  return ok;
}

Result<std::vector<std::optional<uint64_t>>> listEntrySizes(const std::string& dir) {
  const std::wstring pattern = longPathForm(dir) + L"\\*";
  WIN32_FIND_DATAW fd;
  FindHandle h(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
  if (!h) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND && isDirectory(dir)) return std::vector<std::optional<uint64_t>>{};
    return fail(osError("open", dir, err));
  }
  std::vector<std::optional<uint64_t>> sizes;
  do {
    const std::wstring_view name(fd.cFileName);
    if (name == L"." || name == L"..") continue;
    sizes.push_back((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
  } while (FindNextFileW(h.get(), &fd));
  const DWORD err = GetLastError();
  if (err != ERROR_NO_MORE_FILES) return fail(osError("readdir", dir, err));
  return sizes;
}

Result<std::vector<std::string>> listFileNames(const std::string& dir) {
  const std::wstring pattern = longPathForm(dir) + L"\\*";
  WIN32_FIND_DATAW fd;
  FindHandle h(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
  if (!h) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND && isDirectory(dir)) return std::vector<std::string>{};
    return fail(osError("open", dir, err));
  }
  std::vector<std::string> names;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fromWide(fd.cFileName));
  } while (FindNextFileW(h.get(), &fd));
  const DWORD err = GetLastError();
  if (err != ERROR_NO_MORE_FILES) return fail(osError("readdir", dir, err));
  return names;
}

Status createDirectories(const std::string& path) {
  const DWORD a = attributesOf(path);
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return ok;
    return osError("mkdir", path, ERROR_ALREADY_EXISTS);
  }
  const std::string parent = parentPath(path);
  if (!parent.empty() && parent != path) {
    if (Status s = createDirectories(parent); s.failed()) return s;
  }
  if (!CreateDirectoryW(longPathForm(path).c_str(), nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS && isDirectory(path)) return ok;
    return osError("mkdir", path, err);
  }
  return ok;
}

}  // namespace tw
