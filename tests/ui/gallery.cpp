// Shows one of each dialog kind in turn and waits for each to be answered; screens.sh drives it
// with the robot and takes a screenshot of every one.
#include <windows.h>

#include <cstdio>
#include <string>

#include "ui/native_dialogs_win32.h"
#include "ui/progress_task.h"

namespace {

void report(const char* what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
}

void waitUntilGone(const wchar_t* title) {
  while (FindWindowW(nullptr, title)) Sleep(50);
}

}  // namespace

int wmain() {
  tw::Dialogs d = tw::nativeDialogs();
  d.askOkCancel("Tarnwell 询问", "检测到 ChatGPT 正在运行。\n请先关闭 ChatGPT，然后点击“已关闭，继续”。", "已关闭，继续",
                "退出安装", tw::DialogIcon::warning);
  d.showInfo("Tarnwell 信息", "配置已完成 & 已写入 config.toml。\nChatGPT 即将重新启动。", std::string("完成并启动"),
             tw::DialogIcon::information);
  d.showError("Tarnwell 错误", "安装失败，请稍后重试。\n\nAdd-AppxPackage: 0x80073CF3", tw::DialogIcon::error);
  {
    std::string token;  // a cut response body with no place to break
    for (int i = 0; i < 512; ++i) token += "0123456789abcdefghijklmnopqrstuvwxyz"[(i * 7) % 36];
    d.askOkCancel("Tarnwell 长内容", "密钥验证返回了意外的结果（HTTP 500）：\n\n" + token + "\n\n是否仍然继续？", "仍然继续",
                  "重新输入", tw::DialogIcon::warning);
  }
  (void)d.askText("Tarnwell 密钥", "请输入您的 API 密钥（以 qm- 开头）：");  // only the box is on show
  {
    tw::ProgressHandle p = d.openProgress("Tarnwell 下载", 100);
    p.setText("正在下载安装包… 42%");
    p.setValue(42);
    waitUntilGone(L"Tarnwell 下载");
    p.close();
  }
  {
    tw::ProgressHandle p = d.openProgress("Tarnwell 下载完成", 100);
    p.setText("下载完成 100%");
    p.setValue(100);
    waitUntilGone(L"Tarnwell 下载完成");
    p.close();
  }
  // Only the window is on show; the task always returns ok.
  (void)tw::runWithProgress(d.openProgress, "Tarnwell 检测", "正在检测 ChatGPT 安装状态", [] {
    Sleep(3000);
    return tw::Status{};
  });
  report("done");
  return 0;
}
