#!/usr/bin/env python3
"""The wizard's happy path under Wine against the stand-ins.

With --interactive (scripts/demo does this when a display is set) a person clicks through the
wizard; otherwise the dialog robot drives it and one screenshot per screen lands in build/demo/.
"""
import argparse
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
from harness import BUILD, ROOT, Scenario, Suite  # noqa: E402

KEY = "qm-demo-key-0123456789"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--interactive", action="store_true")
    args = ap.parse_args()
    suite = Suite()
    suite.prepare_prefix()
    suite.start_relay()
    try:
        suite.relay_control("/_control/config", {"download": {"size": 48 * 1024 * 1024}})
        s = Scenario(suite, "demo")
        s.write_sim_state({"firewall": "Running", "profile_dir": s.user_env()["APPDATA"] + "\\Codex\\web\\Codex",
                           "profile_delay_ms": 2000})
        s.start()
        if args.interactive:
            print(f"The wizard is running on {harness.os.environ.get('DISPLAY')}; any key that starts with qm- "
                  "and has at least 10 characters is accepted.")
            print("exit status:", s.finish(timeout=3600))
        else:
            drive(s)
        out = ROOT / "build" / "demo"
        shutil.rmtree(out, ignore_errors=True)
        shutil.copytree(s.shots, out)
        print(f"screenshots: {out}")
        for line in s.log():
            print("  log:", line)
        s.cleanup()
    finally:
        suite.stop()


def drive(s):
    steps = [("Tarnwell", "开始配置"), ("获取 API Key", "已有密钥，直接输入")]
    for title, button in steps:
        wait_box(s, title)
        s.click(title, button)
    s.wait("输入 API Key")
    s.type_text("输入 API Key", KEY)
    s.screenshot("key-typed")
    s.click("输入 API Key", "OK")
    for title in ("正在下载 ChatGPT", "正在完成配置"):
        try:
            s.wait(title, timeout_ms=60000)
        except AssertionError:
            pass  # a fast machine may be past it already
    wait_box(s, "配置完成", 180000)
    s.click("配置完成", "完成")
    print("exit status:", s.finish())


def wait_box(s, title, timeout_ms=90000):
    return s.wait(title, timeout_ms=timeout_ms, kind="messagebox")


if __name__ == "__main__":
    main()
