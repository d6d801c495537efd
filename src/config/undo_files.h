// The file half of an uninstall: config.toml, auth.json, the skill files and the desktop shortcut
// back to what they were, as far as they are still what the wizard made them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/install_record.h"

namespace tw {

// One step's outcome, for the log and the final dialog. `text` is one line in Chinese.
struct [[nodiscard]] StepOutcome {
  enum State { done, nothing, left, failed } state = nothing;
  std::string text;
};

// config.toml: when it still holds exactly what the last run wrote and the record kept what that
// run replaced, the earlier file comes back byte for byte from its kept copy (or the file goes
// when there was none); otherwise only the wizard's lines are taken out (undoConfigToml). Without
// a record of the file before (an earlier version wrote it, or the record is lost), a provider
// table pointing at this build's relay is the wizard's: the oldest copy the wizard kept that does
// not select the relay comes back when the file is exactly its merge, else gives the managed keys
// their earlier lines; without such a copy the wizard's lines simply go. The current file is kept
// as a .bak first; the outcome's text says which of these happened.
StepOutcome undoConfigFile(const std::string& codexHome, const InstallRecord& record);

// auth.json, while it holds what the wizard wrote or any relay key: the earlier file the record
// names comes back (a ChatGPT sign-in returns), or the file goes when there was none. Without a
// record of it, the oldest copy the wizard kept that holds no relay key comes back. A kept copy
// that is gone or changed, or no copy at all, means the file goes: the relay key never outlives
// the relay's settings. A file changed since to something else (a new sign-in) stays.
StepOutcome undoAuthFile(const std::string& codexHome, const InstallRecord& record);

// The skill files that still hold the wizard's bytes (without a record: this version's bytes),
// then the skill folders left empty.
StepOutcome removeSkillFiles(const std::string& codexHome, const InstallRecord& record);

// Whether an auth.json holds a key with this build's relay key prefix.
bool holdsRelayKey(std::string_view authJson);

// A file the wizard made (the shortcut) while it still holds the recorded bytes; `name` for the text.
StepOutcome removeUnchangedFile(const RecordedFile& file, const std::string& name);

}  // namespace tw
