// One Chinese sentence for the network failures users meet, put before Windows' own text: a
// user reads what to check, support staff still read what Windows said.
#pragma once

#include <string>

namespace tw {

// The sentence for a WinHTTP error code (ERROR_WINHTTP_*), or "" for a code users rarely meet.
std::string winHttpFailureWords(unsigned long code);

// What a refusal of the download server means: 403, 404, 407 (a proxy) and 5xx; "" otherwise.
std::string downloadStatusWords(int status);

}  // namespace tw
