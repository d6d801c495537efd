#include "host/host_deps.h"

#include "base/env.h"

#ifdef TW_HAVE_APP_ICON
#include "icon/app_icon.h"
#endif

namespace tw {

const HostDeps& systemHostDeps() {
  static const HostDeps deps{
#ifdef _WIN32
      runProcess,
#else
      [](const ProcessSpec& job) {
        return ProcessResult{{}, makeError("start \"" + job.program + "\": not supported on this platform")};
      },
#endif
      getEnv,
#ifdef TW_HAVE_APP_ICON
      tw::embedded::appIconData,
#else
      [] { return std::span<const unsigned char>(); },
#endif
  };
  return deps;
}

}  // namespace tw
