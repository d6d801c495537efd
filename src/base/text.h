// UTF-8 inside, UTF-16 only at the Win32 call; Unicode-aware trimming.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Decodes UTF-8 into code points; every byte that is not part of valid UTF-8 becomes U+FFFD.
std::vector<char32_t> decodeUtf8(std::string_view s);
std::string encodeUtf8(char32_t cp);
std::string encodeUtf8(const std::vector<char32_t>& cps);
std::u16string utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);  // lone surrogates become U+FFFD

// Valid UTF-8 with every invalid byte replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view s);

// White space as Unicode defines it (White_Space property), including U+00A0 and U+3000.
bool isUnicodeSpace(char32_t cp);
// Removes Unicode white space at both ends; bytes inside (even invalid ones) stay as they are.
std::string trimSpace(std::string_view s);

// Unicode general category Cf: characters that shape the text around them and show nothing
// themselves (zero-width space, word joiner, byte order mark, soft hyphen, direction marks).
bool isFormatCharacter(char32_t cp);
// Drops format characters and turns the full-width forms U+FF01..U+FF5E into the ASCII they
// stand for, so that text copied from a chat window or typed in full-width mode reads as what
// the user sees. Invalid bytes become U+FFFD.
std::string foldPastedText(std::string_view s);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);
std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);
std::string replaceAll(std::string s, std::string_view from, std::string_view to);
// The pieces of `text` between its `separator`s, empty ones included: n separators give n + 1
// pieces, so "" is one empty piece and "a;" is "a" and "".
std::vector<std::string_view> splitAt(std::string_view text, char separator);
// The local time now in a strftime form, e.g. "%Y%m%d" (what a user recognises as "that day").
std::string localTimeText(const char* format);

#ifdef _WIN32
std::wstring toWide(std::string_view s);
std::string fromWide(std::wstring_view s);
#endif

}  // namespace tw
