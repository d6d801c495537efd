#include "template/profile.h"

#include "base/env.h"
#include "base/fixed_names.h"
#include "base/log.h"
#include "base/text.h"
#include "template/files.h"

namespace tw {
namespace {

// Joins like the platform's path join: empty parts are skipped, so an unset variable leaves a
// path relative to the working directory.
std::filesystem::path joinParts(std::initializer_list<std::string> parts) {
  std::filesystem::path p;
  for (const auto& part : parts)
    if (!part.empty()) p /= pathFromUtf8(part);
  return p;
}

std::filesystem::path profileMarker(const std::filesystem::path& candidate) {
  return candidate / "Default" / "Local Storage";
}

}  // namespace

std::vector<std::filesystem::path> codexProfileCandidates() {
  return {joinParts({getEnv("APPDATA"), "Codex", "web", "Codex"}),
          joinParts({getEnv("LOCALAPPDATA"), "Packages", codexPackageFamilyFallback, "LocalCache", "Roaming", "Codex",
                     "web", "Codex"})};
}

std::filesystem::path codexProfileDir() {
  const auto candidates = codexProfileCandidates();
  for (const auto& c : candidates)
    if (pathExists(c)) return c;
  return candidates.front();
}

bool waitForCodexProfile(std::chrono::milliseconds limit) { return waitForCodexProfile(limit, WaitClock{}); }

bool waitForCodexProfile(std::chrono::milliseconds limit, const WaitClock& clock) {
  const auto deadline = clock.now() + limit;
  const auto candidates = codexProfileCandidates();
  while (clock.now() < deadline) {
    for (const auto& c : candidates) {
      if (pathExists(profileMarker(c))) {
        debugLog("profile 位置：" + pathToUtf8(c));
        return true;
      }
    }
    clock.sleep(std::chrono::seconds(1));
  }
  debugLog("以下位置均未出现 profile：");
  for (const auto& c : candidates) debugLog("  " + pathToUtf8(c));
  return false;
}

}  // namespace tw
