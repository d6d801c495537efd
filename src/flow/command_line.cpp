#include "flow/command_line.h"

#include "base/text.h"

namespace tw {
namespace {

// "/Quiet", "-QUIET" → "quiet"; none when the argument is not a switch at all.
std::optional<std::string> switchName(const std::string& arg) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return std::nullopt;
  return asciiLower(arg.substr(1));
}

bool isKeyOnCommandLine(const std::string& name) {
  return name == "key" || name.starts_with("key=") || name.starts_with("key:");
}

// "/log <path>" or "/log=<path>": the value, or none when it is missing.
std::optional<std::string> valueOf(const std::string& name, const std::string& wanted, const std::vector<std::string>& args,
                                   size_t& i) {
  if (name.size() > wanted.size() && name[wanted.size()] == '=') {
    // The value keeps its letter case: take it from the argument, not the lowered name.
    return args[i].substr(1 + wanted.size() + 1);
  }
  if (i + 1 >= args.size()) return std::nullopt;
  return args[++i];
}

bool names(const std::string& name, const std::string& wanted) {
  return name == wanted || (name.starts_with(wanted) && name.size() > wanted.size() && name[wanted.size()] == '=');
}

}  // namespace

// One switch a line and no columns: the message box's font is proportional, so padding with
// spaces never lines up, and a long line would wrap in the middle of a description.
const char* const usageText =
    "用法：Tarnwell.exe [开关]\n\n"
    "/quiet：不显示任何窗口，结果见退出码和日志\n"
    "/passive：只显示进度窗口，不提问\n"
    "/keyfile <路径>：从 UTF-8 文本文件读取 API Key\n"
    "/deletekeyfile：成功完成后删除该文件\n"
    "/closeapps：可关闭正在运行的 ChatGPT\n"
    "/skipkeycheck：无法联网验证 Key 时仍继续\n"
    "/log <路径>：另存一份诊断日志\n"
    "/uninstall：卸载本工具写入的配置和文件\n"
    "/licenses：显示第三方软件许可\n"
    "/?：显示本说明\n\n"
    "也可用环境变量 TARNWELL_KEY 提供 Key。\n"
    "开关不区分大小写，可用 / 或 - 开头。";

std::expected<CommandLine, CommandLineError> parseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  // The presence is settled first, so that a refusal later on knows whether it may show a window.
  for (const std::string& arg : args) {
    const std::optional<std::string> name = switchName(arg);
    if (name == "quiet" || name == "q" || name == "qn") cl.presence = Presence::quiet;
  }
  for (const std::string& arg : args) {
    if (switchName(arg) == "passive" && cl.presence != Presence::quiet) cl.presence = Presence::passive;
  }
  auto refuse = [&](std::string reason) {
    return std::unexpected<CommandLineError>(CommandLineError{std::move(reason), cl.presence});
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::optional<std::string> name = switchName(args[i]);
    if (!name) return refuse("无法识别的参数（不是以 / 或 - 开头的开关）");
    if (*name == "quiet" || *name == "q" || *name == "qn" || *name == "passive") continue;
    if (*name == "uninstall") {
      cl.action = Action::uninstall;
    } else if (*name == "?" || *name == "h" || *name == "help") {
      cl.action = Action::usage;
    } else if (*name == "licenses" || *name == "licences") {
      cl.action = Action::licenses;
    } else if (*name == "closeapps") {
      cl.closeApps = true;
    } else if (*name == "skipkeycheck") {
      cl.skipKeyCheck = true;
    } else if (*name == "deletekeyfile") {
      cl.deleteKeyFile = true;
    } else if (names(*name, "keyfile")) {
      cl.keyFile = valueOf(*name, "keyfile", args, i);
      if (!cl.keyFile || cl.keyFile->empty()) return refuse("开关 /keyfile 后缺少文件路径");
    } else if (names(*name, "log")) {
      cl.logCopy = valueOf(*name, "log", args, i);
      if (!cl.logCopy || cl.logCopy->empty()) return refuse("开关 /log 后缺少文件路径");
    } else if (isKeyOnCommandLine(*name)) {
      // Other processes can read a command line, and Windows' process-creation audit logs it.
      return refuse("不接受在命令行中直接给出 Key（命令行对其他程序可见），请改用 /keyfile 或环境变量 TARNWELL_KEY");
    } else {
      // The unknown argument itself is not repeated: it could be a key typed in the wrong place.
      return refuse("无法识别的开关");
    }
  }
  if (cl.deleteKeyFile && !cl.keyFile) return refuse("开关 /deletekeyfile 需要与 /keyfile 一起使用");
  return cl;
}

}  // namespace tw
