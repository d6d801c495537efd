// What the installer's refusal means: the HRESULT found in Add-AppxPackage's output, put into
// a Chinese sentence that says what happened and what to do, and what the wizard may do about it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw {

enum class DeploymentAction {
  retryAfterStop,           // the app holds files the package replaces: stop it, install once more
  checkRegistered,          // a version of the app is there: installed if Windows says it is registered
  redownload,               // the downloaded file is unreadable or unsigned: fetch it once more
  firewallRepairThenRetry,  // registration needs the firewall service: repair it, install once more
  explain,                  // nothing the wizard may do: the user (or their administrator) acts
};

struct DeploymentCode {
  uint32_t hresult;
  uint32_t inner;  // when non-zero, the row holds only when this code appears in the output too
  const char* name;
  const char* sentence;
  DeploymentAction action;
};

// Every code the wizard puts into words, rows with an inner code before the plain row.
std::span<const DeploymentCode> deploymentCodes();

// The deployment's HRESULT as Windows prints it: after "HRESULT:" (any language: the marker
// stays Latin), else in an "error 0x…:" line (English or Chinese), else the first bare
// 0x8xxxxxxx in the text.
[[nodiscard]] std::optional<uint32_t> findDeploymentHresult(std::string_view output);

// The row for the code found in the text, or nothing for an unknown or missing code.
const DeploymentCode* classifyDeployment(std::string_view output);
DeploymentAction deploymentAction(std::string_view output);

// The code in an install error's text, for whoever reports it further (an exit code).
[[nodiscard]] std::optional<uint32_t> deploymentHresultOf(const Error& e);

std::string hresultHex(uint32_t hresult);  // "0x80073D02"

// The installer's output without its note pointing at Get-AppPackageLog (it goes to the log).
std::string withoutLogNote(std::string_view output);
// The note's lines, as they were; "" when there is none.
std::string logNoteOf(std::string_view output);
// The deployment's activity id from that note, checked to be a GUID; nothing otherwise.
[[nodiscard]] std::optional<std::string> deploymentActivityId(std::string_view output);

// The install error's text: for a known code the sentence, a blank line, the code and its
// name, then `runError` and the output on lines of their own; for an unknown code `runError`
// and the output alone. The firewall code keeps its own message.
std::string describeInstallFailure(std::string_view runError, std::string_view trimmedOutput);

}  // namespace tw
