/*
 * Puts a copy of the running program and the install record into one folder, and tells by name
 * which files there are its own. The folder is passed in on each call and no state is kept between
 * calls. Both writers create the folder first, so the copy and the record can be written in either
 * order. Adding a run reads the stored record, merges the run into it and writes the result back.
 */
#include "flow/registration.h"

#include "base/file_io.h"
#include "base/fixed_names.h"
#include "base/log.h"
#include "base/text.h"
#include "host/uninstall_entry.h"

namespace tw {

std::string programFolderIn(const std::string& localAppData) { return joinPath(localAppData, cleanupProgramFolder); }

bool isWizardFileName(const std::string& name) {
  const std::string lower = asciiLower(name);
  auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  for (const char* known : {wizardCopyName, cleanupProgramName, installRecordFileName}) {
    const std::string own = asciiLower(known);
    if (lower == own) return true;
    // <name>.tw-<process>-<count>.tmp or .old
    if (!startsWith(lower, own + ".tw-")) continue;
    // The 4 skips ".tw-": "tarnwell.exe.tw-412-3.tmp" leaves "412-3.tmp", then "412-3" once the
    // ending is cut, and both "412" and "3" must be digits. An empty part or a second dash fails.
    std::string_view rest = std::string_view(lower).substr(own.size() + 4);
    if (!endsWith(rest, ".tmp") && !endsWith(rest, ".old")) continue;
    rest.remove_suffix(4);
    const size_t dash = rest.find('-');
    if (dash != std::string_view::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1))) return true;
  }
  return false;
}

Result<std::string> ensureWizardCopy(const std::string& runningExe, const std::string& folder) {
  const std::string copy = joinPath(folder, wizardCopyName);
  // Read before the folder is created, so a failure here leaves the disk unchanged.
  const Result<std::string> bytes = readWholeFile(runningExe);
  if (!bytes) return fail(bytes.error());
  // A copy that cannot be read counts as different and goes on to the write, which reports its own
  // failure.
  if (const Result<std::optional<std::string>> current = readFileIfPresent(copy); current && *current && **current == *bytes)
    return copy;
  if (Status s = createDirectories(folder); s.failed()) return fail(s.error());
  if (Status s = writeWholeFile(copy, *bytes, 0755); s.failed()) return fail(s.error());
  return copy;
}

Result<std::optional<InstallRecord>> readInstallRecord(const std::string& folder) {
  const std::string path = joinPath(folder, installRecordFileName);
  Result<std::optional<std::string>> text = readFileIfPresent(path);
  if (!text) return fail(text.error());
  if (!*text) return std::optional<InstallRecord>();
  Result<InstallRecord> record = parseInstallRecord(**text);
  if (!record) return fail(wrapError(path + "：", record.error()));
  return std::optional<InstallRecord>(std::move(*record));
}

Status writeInstallRecord(const std::string& folder, const InstallRecord& record) {
  if (Status s = createDirectories(folder); s.failed()) return s;
  return writeWholeFile(joinPath(folder, installRecordFileName), serializeInstallRecord(record), 0644);
}

// Reads the text itself, since readInstallRecord returns an error both for a file it cannot read
// and for text it cannot parse. Here the first stops the run's record from being written, while
// the second lets it replace the old one.
Status addRunToInstallRecord(const std::string& folder, const InstallRecord& run) {
  // A record that cannot be read for the moment must not be written over: it holds what the
  // user's files were before the first run.
  Result<std::optional<std::string>> text = readFileIfPresent(joinPath(folder, installRecordFileName));
  if (!text) return text.error();
  InstallRecord merged = run;
  if (*text) {
    if (Result<InstallRecord> earlier = parseInstallRecord(**text))
      merged = mergeInstallRecords(*earlier, run);
    else
      debugLog("安装记录无法识别，将重新记录：" + earlier.error().message);
  }
  return writeInstallRecord(folder, merged);
}

std::string localDate() { return localTimeText("%Y%m%d"); }

}  // namespace tw
