// The package download: a probe, then four parallel byte ranges when the server allows it, else
// one stream. Each shows its own progress window and ends with one error value.
//
// Home and mobile lines drop connections and stall; a download of hundreds of MB must live with
// that. A part (or the single stream, or the probe) cut for a transient reason is asked again
// for the bytes it still lacks; a server whose ranges cannot be trusted gets one more chance as
// a single stream; a server that limits connections per client gets fewer parts at once, down
// to one; and a ranged download that fails leaves its partial file and a record beside it, so
// that the next run continues where this one stopped, even when its probe gets no answer.
// Nothing here deletes the finished package; the caller decides what happens next.
//
// The rooms: relay/http_validators (what answers say of the file), relay/download_record (the
// record), relay/download_common (texts, window, try schedule, status texts),
// relay/single_stream, relay/ranged_download, and here the probe and the choice of path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "relay/download_common.h"
#include "relay/download_record.h"
#include "relay/http.h"
#include "relay/http_validators.h"
#include "ui/dialogs.h"

namespace tw {

Status downloadWithProgress(const std::string& url, const std::string& destPath, const HttpTransport& http,
                            const OpenProgress& openProgress, const DownloadOptions& options = {});
// probedLength: the probe's length, or -1. When the answer gives no length of its own, exactly
// that many bytes must arrive; otherwise exactly the answer's length.
Status downloadSingle(const std::string& url, const std::string& destPath, int64_t probedLength,
                      const HttpTransport& http, const OpenProgress& openProgress, const DownloadOptions& options = {});
// Empty parts (totals below 4 bytes) are neither requested nor counted as failed. `version` is
// the probe's; `resume` continues the parts of a record instead of starting afresh (the file
// must then exist at its full length). Parts that cannot be trusted end the ranged plan, and the
// package is fetched once more as one stream into the same file.
Status downloadParallel(const std::string& url, const std::string& destPath, int64_t total,
                        const FileVersion& version, const HttpTransport& http, const OpenProgress& openProgress,
                        const DownloadOptions& options = {}, const std::optional<DownloadRecord>& resume = {});

}  // namespace tw
