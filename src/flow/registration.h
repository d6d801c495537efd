// What makes the wizard removable: its copy in the program folder and the record of what each run
// changed, kept beside it. The entry in Settings → Apps points at that copy.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "config/install_record.h"

namespace tw {

// %LOCALAPPDATA%\Programs\Quillmarsh for that LOCALAPPDATA, shared with the clean-up program.
std::string programFolderIn(const std::string& localAppData);

// Whether a file directly in the program folder is one the wizard put there: its copy, the
// clean-up program, the record, or what a write of one of them left beside it (".tw-<n>-<n>.tmp"
// or ".old"; a ".other" is another program's file set aside, never ours). The folder is named
// after the publisher, so anything else may be another product's and stays. Without case, as
// Windows compares names.
bool isWizardFileName(const std::string& name);

// Puts the running wizard's bytes at <folder>\Tarnwell.exe, whole or not at all; a copy with the
// same bytes (the copy itself, run again from the entry) is left alone. The copy's path.
[[nodiscard]] Result<std::string> ensureWizardCopy(const std::string& runningExe, const std::string& folder);

// The record in `folder`: nullopt when there is none; an error for one that cannot be read.
[[nodiscard]] Result<std::optional<InstallRecord>> readInstallRecord(const std::string& folder);
// Replaces the record atomically.
Status writeInstallRecord(const std::string& folder, const InstallRecord& record);
// Merges this run into the record there (a record that cannot be understood is replaced).
Status addRunToInstallRecord(const std::string& folder, const InstallRecord& run);

// yyyyMMdd in local time, for InstallDate.
std::string localDate();

}  // namespace tw
