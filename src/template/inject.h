// Seeding the app's profile with the Chinese-interface template carried inside the program,
// and checking afterwards that its Local Storage database has the template's bulk.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace tw::embedded {
std::span<const unsigned char> templateArchive();
}

namespace tw {

// A complete injection leaves at least this much in Default\Local Storage\leveldb.
inline constexpr uint64_t templateLevelDbMinimum = 4 * 1024 * 1024;

// Unpacks templateArchive into codexProfileDir(). Fails only when the profile directory is
// missing or the archive cannot be opened; entries that cannot be written are logged.
Status injectChineseTemplate();
// The same over any archive and directory. A file that another program (a lingering process of
// the app, a scanner) holds is waited for as base/file_io.h waits for the user's files.
Status injectTemplate(std::span<const unsigned char> archive, const std::string& profileDir);

// None when codexProfileDir()'s leveldb directory holds at least templateLevelDbMinimum bytes.
Status verifyChineseTemplate();
Status verifyTemplate(const std::string& profileDir);

}  // namespace tw
