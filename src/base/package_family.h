// The form of an MSIX package family name, "<Name>_<PublisherId>": a name of 3 to 50 ASCII
// letters, digits, periods and hyphens, then 13 lower-case letters or digits (the publisher's
// hash). Header-only and free of the C++ library, so that the logon clean-up program can check
// the family it was handed with the same rule the wizard applies before handing it over.
#pragma once

#include <stddef.h>

namespace tw {

inline constexpr size_t packageFamilyNameMax = 50 + 1 + 13;

template <typename Char>
constexpr bool isPackageFamilyName(const Char* s, size_t n) {
  if (n < 3 + 1 + 13 || n > packageFamilyNameMax || s[n - 14] != Char('_')) return false;
  for (size_t i = 0; i + 14 < n; ++i) {
    const Char c = s[i];
    const bool ok = (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z')) ||
                    (c >= Char('0') && c <= Char('9')) || c == Char('.') || c == Char('-');
    if (!ok) return false;
  }
  for (size_t i = n - 13; i < n; ++i) {
    const Char c = s[i];
    if (!((c >= Char('a') && c <= Char('z')) || (c >= Char('0') && c <= Char('9')))) return false;
  }
  return true;
}

}  // namespace tw
