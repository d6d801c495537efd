// The HTTP transport the whole program uses: a request in, a response with a streamed body out.
// The Windows implementation is WinHTTP; tests put fakes in its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tw {

struct HttpRequest {
  std::string method = "GET";  // GET or HEAD
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Overall limit covering connecting, redirects, headers and body; none when absent. WinHTTP
  // lets a request be ended by closing it only when it is asynchronous, so one with a limit is.
  std::optional<std::chrono::milliseconds> timeLimit;
  // Longest wait for the next bytes from the server (headers or a body chunk); none when absent.
  // Downloads set it so that a connection that goes silent fails instead of hanging for ever.
  std::optional<std::chrono::milliseconds> idleLimit;
};

struct [[nodiscard]] BodyRead {
  size_t count = 0;   // bytes placed into the buffer by this read
  bool end = false;   // the body is complete (count may still be > 0)
  Status error;       // the read failed; count bytes still arrived before the failure
};

struct HttpBody {
  std::function<BodyRead(std::span<char> buffer)> read = [](std::span<char>) { return BodyRead{0, true, ok}; };
  std::function<void()> close = [] {};
};

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  int64_t contentLength = -1;                                 // -1 when the server gave none
  HttpBody body;

  // First value of a header, compared without regard to case; nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// Sends a request; an error means no response arrived (or the request was refused before sending).
using HttpTransport = std::function<Result<HttpResponse>(const HttpRequest&)>;

// Visible ASCII, space and tab only. How the system narrows anything else to the bytes on the
// wire is not to be trusted (a character kept by its low byte alone could become a line feed).
bool isHeaderValueText(std::string_view value);

// Refuses header names that are not tokens and values that are not header value text, before
// anything is sent. The error never repeats the value: it may be a key.
Status checkRequestHeaders(const HttpRequest& request);

// The URL as error texts show it: any password in it replaced by "xxxxx".
std::string urlForDisplay(std::string_view url);

// "METHOD URL: text", the one form of every transport error.
Error requestError(const HttpRequest& request, std::string_view text);

#ifdef _WIN32
HttpTransport winHttpTransport();
// Request handles this process closed while a call on them was under way (a fault; tests read it).
int winHttpHandlesClosedInUse();
// Requests with an overall time limit that were ended by closing their handle at the limit.
int winHttpRequestsClosedAtLimit();
// Contexts of asynchronous request handles not yet given back by their last notification
// (HANDLE_CLOSING); each is freed only then.
int winHttpContextsHeld();
#endif

}  // namespace tw
