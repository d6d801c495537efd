#include "host/process.h"

#include <cstdio>

namespace tw {

std::string quoteWindowsArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are halved by the reader, and the quote itself needs one.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes sit before the closing quote, so they are doubled too.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string buildWindowsCommandLine(std::string_view programPath, const std::vector<std::string>& args) {
  // The first word follows simpler rules (quotes toggle, backslashes are literal); a file
  // name cannot hold a quote, so plain quoting is exact for it.
  std::string line = "\"";
  line += programPath;
  line += '"';
  for (const std::string& a : args) {
    line += ' ';
    line += quoteWindowsArg(a);
  }
  return line;
}

std::string exitStatusText(uint32_t code) {
  char buf[40];
  if (code < 65536) {
    std::snprintf(buf, sizeof buf, "exit status %u", static_cast<unsigned>(code));
  } else {
    std::snprintf(buf, sizeof buf, "exit status 0x%x", static_cast<unsigned>(code));
  }
  return buf;
}

}  // namespace tw
