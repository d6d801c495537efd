#include "flow/exit_codes.h"

#include "host/deployment_errors.h"

namespace tw::exit_code {
namespace {

constexpr unsigned long errorDiskFull = 112;        // ERROR_DISK_FULL
constexpr unsigned long errorHandleDiskFull = 39;   // ERROR_HANDLE_DISK_FULL

}  // namespace

std::optional<int> hresultIn(std::string_view text) {
  // The same reading that picks the remedy the user is shown, so that the code and the words agree.
  const std::optional<uint32_t> hr = findDeploymentHresult(text);
  // 0 would read as success.
  if (!hr || *hr == 0) return std::nullopt;
  return static_cast<int>(*hr);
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
