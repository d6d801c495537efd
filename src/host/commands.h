// The text of every PowerShell command the wizard sends, each built by one pure function so
// that it can be compared byte for byte and parsed by PowerShell itself in tests.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// A value for the inside of a single-quoted PowerShell string. PowerShell ends such a string
// at any of ' U+2018 U+2019 U+201A U+201B, so every one of them is doubled, not only the
// ASCII one: a user folder such as O’Neil must not end the string early.
std::string psSingleQuoteEscape(std::string_view value);

// App presence, stop and launch. The app's processes are those run from the folder of one of its
// installed packages, whatever their names: the query prints how many run, the stop script ends
// them and waits up to 20 s for them to go.
std::string packageFamilyQuery();
std::string runningQuery();
std::string stopScript();

// Install-environment checks and firewall repair.
std::string accountQuery();
std::string uacQuery();
std::string serviceStatusQuery();
// Run elevated with -EncodedCommand by the wizard itself after its direct run did not help.
std::string repairScript();

// Package installation.
std::string installCommand(std::string_view packagePath);
// Where Windows puts a package it installs: the default app volume's store folder (the user may
// have moved it off the system drive); nothing when Windows does not say.
std::string appVolumeQuery();
// The first events Windows logged for a failed deployment; activityId must be a GUID.
std::string deploymentLogQuery(std::string_view activityId);

// Desktop shortcut and clean-up task. An empty icon path selects the icon search block.
std::string shortcutIconLine(std::string_view iconPath);
std::string iconSearchBlock();
std::string shortcutScript(std::string_view appEntry, std::string_view iconPath);
// The logon task that starts the clean-up program at programPath with the package family it is
// to ask about as its argument (none when empty); its name is this prefix followed by the user's
// SID. The family must have passed isPackageFamilyName.
std::string cleanupTaskNamePrefix();
std::string cleanupTaskScript(std::string_view programPath, std::string_view family);
// What the task script prints when it leaves the shared task of earlier versions in place, before
// the principal that task stores.
std::string legacyTaskLeftNote();
// Removes this user's task, when there is one; fails (exit status 1, the reason on its output)
// only when the scheduler refuses.
std::string cleanupTaskRemovalScript();

}  // namespace tw
