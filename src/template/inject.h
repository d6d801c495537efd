// Seeding the app's profile with the Chinese-interface template carried inside the program,
// and checking afterwards that its Local Storage database has the template's bulk.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "template/clock.h"

namespace tw::embedded {
std::span<const unsigned char> templateArchive();
}

namespace tw {

// A complete injection leaves at least this much in Default\Local Storage\leveldb.
inline constexpr uint64_t templateLevelDbMinimum = 4 * 1024 * 1024;

// Unpacks templateArchive into codexProfileDir(). Fails only when the profile directory is
// missing or the archive cannot be opened; entries that cannot be written are logged.
Status injectChineseTemplate();
// The same over any archive and directory, with the pauses between write attempts replaceable.
Status injectTemplate(std::span<const unsigned char> archive, const std::string& profileDir,
                      const SleepFor& sleep);

// Writes a whole file in up to four attempts, pausing 300, 600, 900 and 1,200 ms after each
// failed one; returns the last attempt's error.
Status writeWithRetry(const std::string& path, std::span<const unsigned char> bytes);
Status writeWithRetry(const std::string& path, std::span<const unsigned char> bytes, const SleepFor& sleep);

// None when codexProfileDir()'s leveldb directory holds at least templateLevelDbMinimum bytes.
Status verifyChineseTemplate();
Status verifyTemplate(const std::string& profileDir);

}  // namespace tw
