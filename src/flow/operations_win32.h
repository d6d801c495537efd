#pragma once

#include <string>

#include "flow/operations.h"
#include "host/host_deps.h"

namespace tw {
// The wizard's operations as the real program runs them. The firewall repair runs against
// `host` (tests give it their own runners) and asks for elevation on behalf of the progress
// window open at the time.
Operations windowsOperations(const HostDeps& host = systemHostDeps());

namespace texts {
inline constexpr const char* noTempFolder =
    "找不到可用的临时文件夹（TMP、TEMP 都不是完整路径），安装包无处保存。";
}
}  // namespace tw
