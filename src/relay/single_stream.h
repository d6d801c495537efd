// One stream from the first byte to the last, continued by a range from where the file stops
// when it is cut: the path when the server allows no ranges, and the ranged plan's fallback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/positional_file.h"
#include "relay/download_common.h"
#include "relay/http_validators.h"

namespace tw {

struct StreamStart {
  FileVersion version;  // what is known of the file so far (the probe's)
  // The length the answer must have when it states none of its own; -1: unknown.
  int64_t expected = -1;
  // A file to fill from its start (the ranged plan's, on a fallback). Without one, the file is
  // created, and an earlier partial file and record replaced, only once the server has answered
  // with the file itself.
  std::optional<FileHandle> file;
};

// `window` may already be open; otherwise it opens with the first good answer, or with the first
// retry pause. It is closed on every way out.
Status runStream(const std::string& url, const std::string& destPath, const HttpTransport& http,
                 const OpenProgress& openProgress, const DownloadOptions& options, Window& window, StreamStart start);

}  // namespace tw
