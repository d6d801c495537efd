// What HTTP answers say about the file they carry, read by the rules of RFC 9110: which version
// it is (ETag, Last-Modified and whether they may be used as strong validators), which bytes a
// 206 holds, when the server asks to be asked again, and whether a probe allows ranges.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "relay/http.h"

namespace tw {

// A server's Retry-After is waited for up to this long; a longer one is cut to it, since the
// wizard has no Cancel and the user sees only the wait.
inline constexpr std::chrono::seconds retryAfterLimit{30};

// "bytes first-last/total" exactly; a total of "*" gives -1.
struct ContentRange {
  int64_t first = 0, last = 0, total = -1;
};
[[nodiscard]] std::optional<ContentRange> parseContentRange(const std::optional<std::string>& value);

// Seconds since 1970 of an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"); nothing for any other
// text. The two obsolete forms are not read: a date not understood only means no If-Range.
[[nodiscard]] std::optional<int64_t> parseHttpDate(std::string_view text);

// What names one version of the file on the server, as an answer states it.
struct FileVersion {
  std::optional<std::string> etag;  // as sent, weak ones with their "W/"
  std::optional<std::string> lastModified;
  // Last-Modified is a strong validator only when it lies at least one second before the
  // answer's own Date: a file changed twice within one second keeps its date.
  bool dateIsStrong = false;

  bool strongTag() const;
  // The If-Range value: a strong ETag; nothing when the ETag is weak (RFC 9110 forbids a date
  // when there is a tag, and a weak tag never matches); a strong Last-Modified when there is no
  // ETag.
  std::optional<std::string> ifRange() const;
  // What recognises the same file on a later run: a strong ETag, or a strong Last-Modified when
  // there is no ETag at all (with the size beside it in the record). Nothing: the next run starts
  // afresh.
  std::optional<std::string> lastingValidator() const;
};
FileVersion versionOf(const HttpResponse& response);
// Names the version the answer states when it differs from `probed`: the ETag decides when the
// probe had one (weak ones compared as text), else Last-Modified. Nothing when it is the same
// or the answer states none.
std::optional<std::string> otherVersionText(const FileVersion& probed, const HttpResponse& answer);

// The probe's verdict: the four conditions for the ranged path (for tools and tests).
bool rangedDownloadAllowed(const Result<HttpResponse>& probe);

// Retry-After in delta-seconds, cut to retryAfterLimit; zero when absent or given as a date.
std::chrono::milliseconds retryAfterOf(const HttpResponse& response);

inline bool isServerError(int status) { return status >= 500 && status <= 599; }
// What a server limiting connections per client answers to the ones beyond its limit.
inline bool isBusyStatus(int status) { return status == 503 || status == 429; }
// Answers after which the same request may well succeed a little later.
inline bool retryableStatus(int status) { return isServerError(status) || status == 429; }

}  // namespace tw
