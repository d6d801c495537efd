// The file half of an uninstall: config.toml, auth.json, the skill files and the desktop shortcut
// back to what they were, as far as they are still what the wizard made them.
#pragma once

#include <string>
#include <vector>

#include "config/install_record.h"

namespace tw {

// One step's outcome, for the log and the final dialog. `text` is one line in Chinese.
struct [[nodiscard]] StepOutcome {
  enum State { done, nothing, left, failed } state = nothing;
  std::string text;
};

// config.toml: when it still holds exactly what the wizard wrote, the earlier file comes back
// byte for byte from its kept copy (or the file goes when there was none); otherwise only the
// wizard's lines are taken out (undoConfigToml). The current file is kept as a .bak first.
StepOutcome undoConfigFile(const std::string& codexHome, const InstallRecord& record);

// auth.json: while it holds what the wizard wrote, the earlier file comes back from its kept copy
// (a ChatGPT sign-in returns), or it goes when there was none; a file changed since stays.
StepOutcome undoAuthFile(const std::string& codexHome, const InstallRecord& record);

// The skill files that still hold the wizard's bytes, then the skill folders left empty.
StepOutcome removeSkillFiles(const std::string& codexHome, const InstallRecord& record);

// A file the wizard made (the shortcut) while it still holds the recorded bytes; `name` for the text.
StepOutcome removeUnchangedFile(const RecordedFile& file, const std::string& name);

}  // namespace tw
