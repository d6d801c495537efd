#pragma once

#include <string>

#include "flow/operations.h"

namespace tw {
// The wizard's operations as the real program runs them.
Operations windowsOperations();

namespace texts {
inline constexpr const char* noTempFolder =
    "找不到可用的临时文件夹（TMP、TEMP 都不是完整路径），安装包无处保存。";
}
}  // namespace tw
