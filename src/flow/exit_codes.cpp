#include "flow/exit_codes.h"

namespace tw::exit_code {
namespace {

constexpr unsigned long errorDiskFull = 112;        // ERROR_DISK_FULL
constexpr unsigned long errorHandleDiskFull = 39;   // ERROR_HANDLE_DISK_FULL

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<int> hresultIn(std::string_view text) {
  static constexpr std::string_view label = "HRESULT";
  for (size_t at = text.find(label); at != std::string_view::npos; at = text.find(label, at + 1)) {
    size_t i = at + label.size();
    // ":" or the full-width "：" a Chinese message may use, with spaces around it.
    while (i < text.size() && text[i] == ' ') ++i;
    if (text.substr(i, 1) == ":") {
      i += 1;
    } else if (text.substr(i, 3) == "\xEF\xBC\x9A") {
      i += 3;
    } else {
      continue;
    }
    while (i < text.size() && text[i] == ' ') ++i;
    if (text.substr(i, 2) != "0x" && text.substr(i, 2) != "0X") continue;
    i += 2;
    unsigned long value = 0;
    size_t digits = 0;
    for (; i < text.size() && digits < 9 && hexDigit(text[i]) >= 0; ++i, ++digits)
      value = value * 16 + static_cast<unsigned long>(hexDigit(text[i]));
    // Exactly eight digits: a shorter number is not an HRESULT, and 0 would read as success.
    if (digits != 8 || value == 0) continue;
    return static_cast<int>(static_cast<unsigned int>(value));
  }
  return std::nullopt;
}

bool isDiskFull(const Error& e) {
  for (const Error* at = &e; at; at = at->cause.get())
    if (at->code == errorDiskFull || at->code == errorHandleDiskFull) return true;
  return false;
}

int forWriteFailure(const Error& e) { return isDiskFull(e) ? diskFull : fatal; }

int forDownloadFailure(const Error& e) { return isDiskFull(e) ? diskFull : noNetwork; }

int forInstallFailure(const Error& e) {
  if (const std::optional<int> hr = hresultIn(e.message)) return *hr;
  return isDiskFull(e) ? diskFull : fatal;
}

}  // namespace tw::exit_code
