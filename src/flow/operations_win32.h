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
    "找不到可保存安装包的临时文件夹（环境变量 TMP、TEMP 应为完整路径，例如 C:\\Users\\用户名\\AppData\\Local\\Temp）。";
}
}  // namespace tw
