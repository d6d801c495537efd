#include "ui/text_wrap.h"

#include <vector>

#include "base/text.h"

namespace tw {
namespace {

// Text the system wraps at any character: CJK ideographs, kana, Hangul, CJK and full-width
// punctuation.
bool isCjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

bool endsRun(char32_t c) { return isUnicodeSpace(c) || c == U'\r' || c == U'\n' || isCjk(c); }

bool isSeparator(char32_t c) {
  switch (c) {
    case U'/': case U'\\': case U'-': case U'_': case U'?': case U'&': case U'=': case U'.': case U',':
    case U';': case U':': case U'#': case U'|':
      return true;
    default:
      return false;
  }
}

// Code points of one run with their byte offsets; `at[i]` is where code point i starts.
struct Run {
  std::string_view bytes;
  std::vector<char32_t> cps;
  std::vector<size_t> at;  // one more entry than cps: the end
  std::string_view span(size_t from, size_t to) const { return bytes.substr(at[from], at[to] - at[from]); }
};

Run decodeRun(std::string_view bytes) {
  Run r{bytes, decodeUtf8(bytes), {}};
  r.at.reserve(r.cps.size() + 1);
  size_t pos = 0;
  for (char32_t c : r.cps) {
    r.at.push_back(pos);
    // Each invalid byte decodes to a U+FFFD of its own.
    const bool replaced = c == 0xFFFD && bytes.substr(pos, 3) != "\xEF\xBF\xBD";
    pos += replaced ? 1 : encodeUtf8(c).size();
  }
  r.at.push_back(pos);
  return r;
}

// The end of the longest piece from `from` that fits, at least one code point.
size_t fittingEnd(const Run& r, size_t from, int maxWidth, const TextWidth& widthOf) {
  size_t lo = from + 1, hi = r.cps.size();  // lo always taken; find the last end that fits
  while (lo < hi) {
    const size_t mid = lo + (hi - lo + 1) / 2;
    if (widthOf(r.span(from, mid)) <= maxWidth) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

void appendBroken(std::string& out, std::string_view bytes, int maxWidth, const TextWidth& widthOf) {
  if (widthOf(bytes) <= maxWidth) {
    out.append(bytes);
    return;
  }
  const Run r = decodeRun(bytes);
  size_t from = 0;
  while (from < r.cps.size()) {
    size_t end = fittingEnd(r, from, maxWidth, widthOf);
    if (end < r.cps.size()) {
      for (size_t i = end; i > from + (end - from) / 2; --i) {
        if (isSeparator(r.cps[i - 1])) {
          end = i;
          break;
        }
      }
    }
    out.append(r.span(from, end));
    if (end < r.cps.size()) out += '\n';
    from = end;
  }
}

}  // namespace

std::string breakLongRuns(std::string_view text, int maxWidth, const TextWidth& widthOf) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  // Spans of the original bytes are copied, so even invalid bytes pass through unchanged.
  const Run all = decodeRun(text);
  const size_t n = all.cps.size();
  size_t runStart = 0;
  for (size_t i = 0; i <= n; ++i) {
    if (i < n && !endsRun(all.cps[i])) continue;
    if (i > runStart) appendBroken(out, all.span(runStart, i), maxWidth, widthOf);
    if (i < n) out.append(all.span(i, i + 1));
    runStart = i + 1;
  }
  return out;
}

}  // namespace tw
