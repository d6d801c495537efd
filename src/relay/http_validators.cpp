#include "relay/http_validators.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "base/text.h"

namespace tw {

std::optional<ContentRange> parseContentRange(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  long long a = 0, b = 0, t = 0;
  int used = 0;
  if (std::sscanf(value->c_str(), "bytes %lld-%lld/%lld%n", &a, &b, &t, &used) == 3 &&
      static_cast<size_t>(used) == value->size())
    return ContentRange{a, b, t};
  if (std::sscanf(value->c_str(), "bytes %lld-%lld/*%n", &a, &b, &used) == 2 && static_cast<size_t>(used) == value->size())
    return ContentRange{a, b, -1};
  return std::nullopt;
}

bool FileVersion::strongTag() const { return etag && !etag->empty() && !startsWith(*etag, "W/") && isHeaderValueText(*etag); }

std::optional<std::string> FileVersion::ifRange() const {
  if (strongTag()) return etag;
  if (etag) return std::nullopt;
  if (lastModified && dateIsStrong && !lastModified->empty() && isHeaderValueText(*lastModified)) return lastModified;
  return std::nullopt;
}

std::optional<std::string> FileVersion::lastingValidator() const {
  if (etag) return strongTag() ? etag : std::nullopt;
  return ifRange();
}

std::optional<int64_t> parseHttpDate(std::string_view t) {
  static constexpr std::string_view days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (t.size() != 29 || t.substr(3, 2) != ", " || t[7] != ' ' || t[11] != ' ' || t[16] != ' ' || t[19] != ':' ||
      t[22] != ':' || t.substr(25) != " GMT")
    return std::nullopt;
  if (std::find(std::begin(days), std::end(days), t.substr(0, 3)) == std::end(days)) return std::nullopt;
  const auto month = std::find(std::begin(months), std::end(months), t.substr(8, 3));
  if (month == std::end(months)) return std::nullopt;
  auto number = [&](size_t at, size_t width) -> int64_t {
    int64_t n = 0;
    for (size_t i = at; i < at + width; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      n = n * 10 + (t[i] - '0');
    }
    return n;
  };
  const int64_t day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
                second = number(23, 2);
  if (day < 1 || day > 31 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  // Days since 1970-01-01 of a proleptic Gregorian date (the civil-from-days inverse).
  const int64_t m = (month - std::begin(months)) + 1;
  const int64_t y = m <= 2 ? year - 1 : year;
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t daysSinceEpoch = era * 146097 + doe - 719468;
  return daysSinceEpoch * 86400 + hour * 3600 + minute * 60 + second;
}

FileVersion versionOf(const HttpResponse& response) {
  FileVersion version{response.header("ETag"), response.header("Last-Modified")};
  const std::optional<std::string> date = response.header("Date");
  const std::optional<int64_t> modified = version.lastModified ? parseHttpDate(*version.lastModified) : std::nullopt;
  const std::optional<int64_t> answered = date ? parseHttpDate(*date) : std::nullopt;
  version.dateIsStrong = modified && answered && *modified + 1 <= *answered;
  return version;
}

std::optional<std::string> otherVersionText(const FileVersion& probed, const HttpResponse& answer) {
  const bool byTag = probed.etag.has_value();
  const std::optional<std::string>& before = byTag ? probed.etag : probed.lastModified;
  if (!before) return std::nullopt;
  const std::optional<std::string> now = answer.header(byTag ? "ETag" : "Last-Modified");
  if (!now || *now == *before) return std::nullopt;
  auto shown = [](const std::string& v) { return isHeaderValueText(v) ? v : std::string("?"); };
  return std::string("服务器上的安装包在下载期间已更换（") + (byTag ? "ETag" : "Last-Modified") + " 由 " + shown(*before) +
         " 变为 " + shown(*now) + "）";
}

bool rangedDownloadAllowed(const Result<HttpResponse>& probe) {
  return probe && probe->status == 200 && probe->header("Accept-Ranges") == std::optional<std::string>("bytes") &&
         probe->contentLength > 0;
}

std::chrono::milliseconds retryAfterOf(const HttpResponse& response) {
  const std::optional<std::string> value = response.header("Retry-After");
  if (!value || value->empty() || value->size() > 9) return std::chrono::milliseconds(0);
  int64_t seconds = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::chrono::milliseconds(0);
    seconds = seconds * 10 + (c - '0');
  }
  return std::chrono::seconds(std::min<int64_t>(seconds, retryAfterLimit.count()));
}

}  // namespace tw
