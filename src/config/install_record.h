// The account of what the wizard changed on this user's PC, kept beside the wizard's copy, so that
// an uninstall can put back what was there before and take away only what is still the wizard's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config_toml.h"

namespace tw {

struct RecordedFile {
  std::string path;    // skill files: slash-separated below the Codex home; else a full path
  std::string sha256;  // of the bytes the wizard wrote
};

struct InstallRecord {
  // config.toml, filled once a run has written it.
  bool configChanged = false;
  ConfigBefore configBefore;
  std::string configCopy;           // the kept copy of the earlier file, "" when none was made
  std::string configBeforeSha256;   // of the earlier file
  // Of what the last run wrote, while the kept copy holds what that run replaced; "" once the
  // file was changed between two runs, so that only the wizard's lines are ever taken out of it.
  std::string configWrittenSha256;

  // auth.json, filled once a run has written it.
  bool authWritten = false;
  bool authExisted = false;
  std::string authCopy;
  std::string authBeforeSha256;
  std::string authWrittenSha256;

  std::vector<RecordedFile> skillFiles;
  RecordedFile shortcut;      // empty path: none made
  std::string taskName;       // empty: none registered

  bool empty() const { return !configChanged && !authWritten && skillFiles.empty() && shortcut.path.empty() && taskName.empty(); }
};

inline constexpr const char* installRecordFileName = "install-record.txt";

std::string serializeInstallRecord(const InstallRecord& record);
// An error for a file this program did not write (or a later version's).
[[nodiscard]] Result<InstallRecord> parseInstallRecord(std::string_view text);

// The record after another run: what was there before comes from the first run that changed each
// file (for auth.json: from the latest, when something else was put there between the runs), what
// the wizard wrote from the latest.
InstallRecord mergeInstallRecords(const InstallRecord& earlier, const InstallRecord& latest);

}  // namespace tw
