#include "template/profile.h"

#include "base/env.h"
#include "base/file_io.h"
#include "base/fixed_names.h"
#include "base/log.h"

namespace tw {
namespace {

// Joins like the platform's path join: empty parts are skipped, so an unset variable leaves a
// path relative to the working directory.
std::string joinParts(std::initializer_list<std::string> parts) {
  std::string p;
  for (const auto& part : parts)
    if (!part.empty()) p = p.empty() ? part : joinPath(p, part);
  return p;
}

std::string profileMarker(const std::string& candidate) { return joinPath(candidate, "Default/Local Storage"); }

}  // namespace

std::vector<std::string> codexProfileCandidates() {
  return {joinParts({getEnv("APPDATA"), "Codex", "web", "Codex"}),
          joinParts({getEnv("LOCALAPPDATA"), "Packages", codexPackageFamilyFallback, "LocalCache", "Roaming", "Codex",
                     "web", "Codex"})};
}

std::string codexProfileDir() {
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
        debugLog("profile 位置：" + c);
        return true;
      }
    }
    clock.sleep(std::chrono::seconds(1));
  }
  debugLog("以下位置均未出现 profile：");
  for (const auto& c : candidates) debugLog("  " + c);
  return false;
}

}  // namespace tw
