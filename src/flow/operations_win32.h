#pragma once

#include <string>

#include "flow/operations.h"

namespace tw {
// The wizard's operations as the real program runs them.
Operations windowsOperations();

namespace texts {
inline constexpr const char* noTempFolder =
    "找不到可保存安装包的临时文件夹（环境变量 TMP、TEMP 应为完整路径，例如 C:\\Users\\用户名\\AppData\\Local\\Temp）。";
}
}  // namespace tw
