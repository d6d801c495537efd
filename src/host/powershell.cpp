#include "host/powershell.h"

#include "base/text.h"

namespace tw {

ProcessSpec runPowerShellWithTimeout(std::chrono::steady_clock::duration timeout, std::vector<std::string> args) {
  ProcessSpec job;
  job.deadline = std::chrono::steady_clock::now() + timeout;
  job.program = "powershell";
  job.args.reserve(args.size() + 1);
  job.args.push_back("-NoProfile");
  for (std::string& a : args) job.args.push_back(std::move(a));
  job.hidden = true;
  job.wait = true;
  return job;
}

ProcessResult runCommand(const ProcessRunner& run, ProcessSpec command, Collect mode) {
  command.collect = mode;
  return run(command);
}

std::string psEncode(std::string_view script) {
  std::string bytes;
  for (char16_t unit : utf8ToUtf16(script)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace tw
