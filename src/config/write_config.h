// Writes the configuration set into the Codex home (%CODEX_HOME%, else %USERPROFILE%\.codex):
// config.toml, auth.json and the image skill.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/install_record.h"

namespace tw {

struct CodexHome {
  std::string path;
  bool fromVariable = false;  // named by CODEX_HOME
};

// The folder Codex reads, found the way Codex finds it: CODEX_HOME when it is set (non-empty),
// else %USERPROFILE%\.codex. A CODEX_HOME that is not an existing folder is an error naming the
// variable and the folder: Codex refuses to start then, and a mistyped value must not become a
// new folder that nothing reads. An empty USERPROFILE is "无法获取用户主目录：...".
[[nodiscard]] Result<CodexHome> findCodexHome();

// `key` is the accepted relay key. config.toml is written only when it does not already select
// the relay; auth.json and the skill files are rewritten every time. A failure of the skill files
// is logged and does not fail the call. On failure the error text is one of
// findCodexHome's, "无法创建 .codex 目录：", "读取 config.toml 失败：",
// "写入 config.toml 失败：", "读取 auth.json 失败：", "写入 auth.json 失败：" followed by the
// platform's text (or, for a merge that would break a valid config.toml, mergeRefusedText).
// A file that exists but cannot be read, even after waiting for another program to let go of it,
// fails the call before anything is written.
// With `run`, what was written and what it replaced is put there for the install record (files
// the call did not get to write stay out of it).
Status writeConfig(const std::string& key, InstallRecord* run = nullptr);

// Keeps bytes a file held before a change as <path>.<yyyyMMdd-HHmmss>.bak beside it, never over an
// earlier copy; the copy's path.
[[nodiscard]] Result<std::string> keepCopy(const std::string& path, std::string_view oldBytes, unsigned mode);

}  // namespace tw
