// SHA-256 (FIPS 180-4), for telling whether a file the wizard wrote still holds the wizard's bytes.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace tw
