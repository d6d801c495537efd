// Four parts of the file fetched at once, each continued from its next unwritten byte when it
// is cut, fewer at once when the server limits connections per client, and the whole file once
// more as one stream when the ranges cannot be trusted. A failure leaves the partial file with
// its record for the next run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "relay/download_common.h"
#include "relay/download_record.h"
#include "relay/http_validators.h"

namespace tw {

// Empty parts (totals below 4 bytes) are neither requested nor counted as failed. `version` is
// what the parts' If-Range names; `resume` continues the parts of a record instead of starting
// afresh (the file must then exist at its full length). `window` may already be open.
Status runRanged(const std::string& url, const std::string& destPath, int64_t total, const FileVersion& version,
                 const HttpTransport& http, const OpenProgress& openProgress, const DownloadOptions& options,
                 const std::optional<DownloadRecord>& resume, Window& window);

}  // namespace tw
