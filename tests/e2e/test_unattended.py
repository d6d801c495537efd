#!/usr/bin/env python3
"""End to end: unattended runs (/quiet, /passive) of the real Tarnwell.exe under Wine, no robot.

One table of runs, all in one prefix and user profile (reset between rows): the switches, the
environment, the key file and the simulated machine go in; the exit code, the files written, the
simulated tools' journal and the log come out. For every row no window may appear under /quiet
(progress windows only under /passive), and the key may show up in none of the log, the /log
copy, or any command line, argument or environment of a program the wizard started.
"""
import json
import os
import shutil
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

import expected as X  # noqa: E402
import gtest_style  # noqa: E402
from full_disk import FullDisk, Unavailable  # noqa: E402
from harness import Scenario, Watcher, module_fixture  # noqa: E402

SUITE = None
KEY = "qm-unattended-secret-0042"
PACKAGE_SIZE = 6 * 1024 * 1024
HRESULT_FIREWALL = 0x80073D0A


setUpModule, tearDownModule = module_fixture(globals())


# Each row: the wizard's arguments ({keyfile} and {log} stand for the row's files), the
# environment, the key file's bytes (None: no file), the machine, the relay, and what must come out.
FRESH = {"firewall": "Running", "profile_delay_ms": 1500}
INSTALLED = {"installed": True, "processes": [], "firewall": "Running"}
RUNNING = {"installed": True, "processes": ["ChatGPT.exe"], "firewall": "Running"}
# Named like the app's processes, run from other folders: the Codex CLI and another program's
# crash reporter. Neither is the app's, so neither counts as the app running nor is ended.
OTHERS = [{"name": "codex.exe", "path": "C:\\Users\\tester\\AppData\\Roaming\\npm\\node_modules\\@openai\\codex\\"
                                       "vendor\\x86_64-pc-windows-msvc\\codex\\codex.exe"},
          {"name": "crashpad_handler.exe", "path": "C:\\Program Files\\Contoso Chat\\crashpad_handler.exe"}]
ROWS = [
    dict(name="fresh install from a key file", args=["/quiet", "/keyfile", "{keyfile}", "/deletekeyfile", "/log", "{log}"],
         keyfile=b"\xef\xbb\xbf  " + KEY.encode() + b"\r\n", state=FRESH, code=0, configured=True, installed=True),
    dict(name="key from TARNWELL_KEY", args=["-QUIET", "-Log={log}"], env={"TARNWELL_KEY": KEY + "\n"},
         state=INSTALLED, code=0, configured=True),
    dict(name="malformed key", args=["/quiet", "/keyfile", "{keyfile}", "/log", "{log}"],
         keyfile=("QM-" + KEY[3:]).encode(), state=INSTALLED, code=87, configured=False),
    dict(name="refused key", args=["/quiet", "/keyfile", "{keyfile}", "/log", "{log}"], keyfile=KEY.encode(),
         state=INSTALLED, relay={"keys": {KEY: 401}}, code=1326, configured=False),
    # The relay stand-in is stopped: nothing listens on its port.
    dict(name="relay unreachable", args=["/quiet", "/keyfile", "{keyfile}", "/log", "{log}"], keyfile=KEY.encode(),
         relay_down=True, state=INSTALLED, code=1231, configured=False),
    dict(name="relay unreachable, /skipkeycheck", args=["/quiet", "/keyfile", "{keyfile}", "/skipkeycheck"],
         keyfile=KEY.encode(), relay_down=True, state=INSTALLED, code=0, configured=True),
    dict(name="running app without /closeapps", args=["/quiet", "/keyfile", "{keyfile}", "/log", "{log}"],
         keyfile=KEY.encode(), state=RUNNING, code=15618, configured=False),
    dict(name="running app, /closeapps", args=["/quiet", "/keyfile", "{keyfile}", "/closeapps"],
         keyfile=KEY.encode(), state=RUNNING, code=0, configured=True),
    dict(name="the CLI and another crash reporter running, without /closeapps",
         args=["/quiet", "/keyfile", "{keyfile}", "/log", "{log}"], keyfile=KEY.encode(),
         state=dict(INSTALLED, processes=OTHERS), code=0, configured=True, others=True),
    dict(name="running app beside the CLI, /closeapps", args=["/quiet", "/keyfile", "{keyfile}", "/closeapps"],
         keyfile=KEY.encode(), state=dict(RUNNING, processes=["ChatGPT.exe", "node_repl.exe"] + OTHERS), code=0,
         configured=True, others=True),
    dict(name="second instance", args=["/quiet", "/keyfile", "{keyfile}"], keyfile=KEY.encode(), state=INSTALLED,
         code=1618, configured=False, second=True),
    # Both name the same copy: the second never opens it, so the first's lines stay whole.
    dict(name="second instance, same /log", args=["/quiet", "/keyfile", "{keyfile}", "/log", "{log}"],
         keyfile=KEY.encode(), state=INSTALLED, code=1618, configured=False, second=True),
    # A folder that does not exist: the copy cannot be written, which is a bad switch.
    dict(name="unwritable /log", args=["/quiet", "/keyfile", "{keyfile}", "/log", "{missing}"], keyfile=KEY.encode(),
         state=INSTALLED, code=87, configured=False),
    # Progress windows only: the detection, the key check, the firewall check and the download
    # (the relay answers slowly enough for each to be seen).
    dict(name="failed download, /passive", args=["/passive", "/keyfile", "{keyfile}", "/log", "{log}"],
         keyfile=KEY.encode(), state=FRESH,
         relay={"models": {"status": 200, "delay": 2},
                "download": {"size": PACKAGE_SIZE, "delay": 3, "part_status": {str(PACKAGE_SIZE // 2): 403}}},
         code=1231, configured=True, passive=True),
    # A real full disk (a filled tmpfs over .codex): Windows' own "disk full" comes out.
    dict(name="configuration on a full disk", args=["/quiet", "/keyfile", "{keyfile}"], keyfile=KEY.encode(),
         state=INSTALLED, code=112, configured=False, full_codex=True),
    # The next logon tries again: the key file must still be there.
    dict(name="relay unreachable, /deletekeyfile", args=["/quiet", "/keyfile", "{keyfile}", "/deletekeyfile", "/log", "{log}"],
         keyfile=KEY.encode(), relay_down=True, state=INSTALLED, code=1231, configured=False),
    # A real read-only file: the run is done, but the key stays and the code says so.
    dict(name="read-only key file, /deletekeyfile", args=["/quiet", "/keyfile", "{keyfile}", "/deletekeyfile"],
         keyfile=KEY.encode(), keyfile_readonly=True, state=INSTALLED, code=80, configured=True),
    dict(name="/key= on the command line", args=["/quiet", "/key=" + KEY, "/log", "{log}"], state=INSTALLED,
         code=87, configured=False),
]


class Unattended(unittest.TestCase):
    maxDiff = None

    def reset(self, s, row):
        """The user's files and the machine as before any run; the row's key file and relay."""
        for rel in (".codex", "Deploy", "Logs", "Desktop/ChatGPT.lnk", "AppData/Roaming/Quillmarsh",
                    "AppData/Local/Programs/Quillmarsh", "AppData/Roaming/Codex"):
            p = s.home / rel
            shutil.rmtree(p, ignore_errors=True) if p.is_dir() else p.unlink(missing_ok=True)
        for p in s.temp.iterdir():
            shutil.rmtree(p, ignore_errors=True) if p.is_dir() else p.unlink()
        for p in (s.sim_journal_path, s.state_dir / "exit-code"):
            p.unlink(missing_ok=True)
        (s.home / "Logs").mkdir()
        state = dict(row["state"], profile_dir=s.user_env()["APPDATA"] + "\\Codex\\web\\Codex")
        s.write_sim_state(state)
        if row.get("keyfile") is not None:
            (s.home / "Deploy").mkdir()
            (s.home / "Deploy" / "key.txt").write_bytes(row["keyfile"])
            if row.get("keyfile_readonly"):
                # Wine keeps FILE_ATTRIBUTE_READONLY in the file's mode bits.
                os.chmod(s.home / "Deploy" / "key.txt", 0o444)
        if row.get("relay_down"):
            if SUITE.relay:
                SUITE.relay.terminate()
                SUITE.relay.wait(10)
                SUITE.relay = None
            return
        if not SUITE.relay:
            SUITE.start_relay()
        SUITE.relay_control("/_control/reset", {})
        SUITE.relay_control("/_control/config", {"download": {"size": PACKAGE_SIZE}, **row.get("relay", {})})
        s.extra_env = dict(row.get("env", {}))

    def args(self, s, row):
        files = {"{keyfile}": s.win_home + "\\Deploy\\key.txt", "{log}": s.win_home + "\\Logs\\run.log",
                 "{missing}": s.win_home + "\\Logs\\missing\\run.log"}
        out = []
        for a in row["args"]:
            for k, v in files.items():
                a = a.replace(k, v)
            out.append(a)
        return out

    def run_row(self, s, row):
        self.reset(s, row)
        if row.get("full_codex"):
            if os.geteuid() != 0:
                self.skipTest("mounting a tmpfs needs root")
            try:
                disk = FullDisk(s.home / ".codex")
            except Unavailable as e:
                self.skipTest(str(e))
            try:
                disk.fill()
                self.run_and_check(s, row)
                # Nothing half-written left behind.
                self.assertEqual(sorted(p.name for p in (s.home / ".codex").iterdir()), [".filler"])
                self.assertTrue(s.log()[-3].startswith("写入配置文件失败："), s.log())
            finally:
                disk.close()
            return
        self.run_and_check(s, row)

    def run_and_check(self, s, row):
        with Watcher(s) as watch:
            if row.get("second"):
                code = self.second_instance(s, row)
            else:
                s.start(self.args(s, row))
                code = s.finish()
        self.assertEqual(code, row["code"] & 0xFFFFFFFF, "\n".join(s.log()))
        if code in (0, 80):  # 80: the run went to the end before the key file could not go
            self.wait_for_the_app(s)
        self.check_windows(s, row, watch)
        self.check_files(s, row)
        self.check_no_key_anywhere(s, row)

    def wait_for_the_app(self, s):
        """The wizard does not wait for the app it starts last; the simulated Explorer has started
        it once it journaled the start and put the app into the machine's process list."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            journal = s.journal()
            state = json.loads(s.sim_state_path.read_text(encoding="utf-8"))
            if journal and journal[-1]["tool"] == "explorer" and "ChatGPT.exe" in state.get("processes", []):
                return
            time.sleep(0.2)
        self.fail("the app was not started at the end")

    def second_instance(self, s, row):
        shared_log = "{log}" in row["args"]
        # A person's run, waiting at its welcome (writing the same copy when the row names one).
        s.start(["/log", self.args(s, {"args": ["{log}"]})[0]] if shared_log else [])
        self.assertEqual(s.wait("Tarnwell", kind="messagebox")["texts"], [X.WELCOME[1]])
        first, first_out = s.process, s.out
        s.start(self.args(s, row))
        code = s.finish()
        log = s.log()
        copy = s.home / "Logs" / "run.log"
        if shared_log:
            self.assertEqual(self.messages(copy)[:2], ["程序启动", "检测 Codex 是否已安装"])
        s.process, s.out = first, first_out
        s.click("Tarnwell", "取消")
        self.assertEqual(s.finish(), 0)
        self.assertEqual(log, ["程序启动", "检测到已有实例在运行，退出", "无人值守运行结束，退出码 1618"])
        if shared_log:
            # The first run's lines, whole, from its start to its end, and none of the second's.
            copied = self.messages(copy)
            self.assertEqual(copied[:2], ["程序启动", "检测 Codex 是否已安装"])
            self.assertEqual(copied[-1], "用户在欢迎界面取消，退出")
            self.assertNotIn("检测到已有实例在运行，退出", copied)
        return code

    @staticmethod
    def messages(path):
        """A log file's messages without their time stamps."""
        return [l[15:] for l in path.read_text(encoding="utf-8").split("\n")[:-1] if l[:1] == "["]

    def check_windows(self, s, row, watch):
        if row.get("second"):  # the first copy's detection and welcome, and nothing of the second
            self.assertEqual({t for t, _, _ in watch.states}, {"Tarnwell"})
            self.assertFalse([t for _, _, t in watch.states if X.SECOND_INSTANCE[1] in " ".join(t)])
        elif row.get("passive"):
            # A progress window caught while it is being destroyed has no texts left to tell its kind.
            progress = {t for t, k, _ in watch.states if k == "progress"}
            kinds = {k for t, k, texts in watch.states if not (k == "other" and not texts and t in progress)}
            self.assertEqual(kinds, {"progress"}, watch.states)
            titles = {t for t, _, _ in watch.states}
            self.assertTrue({"正在验证 API Key", "正在下载 ChatGPT"} <= titles, titles)
            s.screenshot("passive-after")
        else:
            self.assertEqual(watch.states, [])

    def check_files(self, s, row):
        auth = s.home / ".codex" / "auth.json"
        self.assertEqual(auth.exists(), row["configured"])
        if row["configured"]:
            self.assertEqual(auth.read_text(encoding="utf-8"), X.auth_json(KEY))
            self.assertEqual((s.home / ".codex" / "config.toml").read_text(encoding="utf-8"), X.CONFIG_TOML)
        state = json.loads(s.sim_state_path.read_text(encoding="utf-8"))
        journal = s.journal()
        stops = [e for e in journal if e.get("match") == "stopScript"]
        log = s.log()
        if row["code"] == 0:
            # As a person's run ends: the shortcut, the app stopped and started again.
            self.assertTrue((s.home / "Desktop" / "ChatGPT.lnk").exists())
            self.assertEqual(journal[-1]["argv"][1:], ["shell:AppsFolder\\" + X.FAMILY + "!App"])
            self.assertEqual(journal[-2]["match"], "packageFamilyQuery")
            tail = ["启动 Codex 供用户使用", "配置完成", "无人值守运行结束，退出码 0"]
            if "/deletekeyfile" in row["args"]:  # the last thing a finished run does
                tail.insert(2, "按 /deletekeyfile 删除 Key 文件")
            self.assertEqual(log[-len(tail):], tail)
        if row.get("installed"):
            self.assertTrue(state["installed"])
            self.assertEqual(len(list((s.home / "AppData/Roaming/Codex/web/Codex").rglob("*"))) > 100, True)
            self.assertFalse((s.home / "Deploy" / "key.txt").exists())  # /deletekeyfile
        if row["name"].startswith("running app without"):
            self.assertEqual(stops, [])
            self.assertEqual(state["processes"], ["ChatGPT.exe"])
            self.assertEqual(log[-2:], ["ChatGPT 正在运行，未指定 /closeapps，退出，未做任何更改", "无人值守运行结束，退出码 15618"])
        if row["name"] == "running app, /closeapps":
            self.assertEqual(len(stops), 2)  # closing it, then the restart at the end
            self.assertIn("ChatGPT 正在运行，按 /closeapps 关闭它", log)
        if row.get("others"):
            # Left running through the detection and every stop; the app alone was ended and started.
            self.assertEqual(state["processes"], OTHERS + ["ChatGPT.exe"])
            closed = "/closeapps" in row["args"]
            self.assertEqual(len(stops), 2 if closed else 1)
            self.assertEqual("ChatGPT 正在运行，按 /closeapps 关闭它" in log, closed)
        if row["code"] in (87, 1326, 1231) and not row["configured"]:
            # Ended before anything was looked at or changed: no program was started at all.
            self.assertEqual(journal, [])
        if "/deletekeyfile" in row["args"]:
            self.assertEqual((s.home / "Deploy" / "key.txt").exists(), row["code"] != 0, log)
        if row["code"] == 80:
            self.assertTrue(log[-2].startswith("错误：按 /deletekeyfile 删除 Key 文件失败，文件仍在："), log)
        if row["name"] == "/key= on the command line":
            self.assertTrue(log[-1].startswith("命令行参数无效，退出：不接受在命令行中直接给出 Key"), log)
        if row["name"] == "relay unreachable, /skipkeycheck":
            self.assertTrue(any(l.startswith("无法验证 API Key，按 /skipkeycheck 继续：网络请求失败") for l in log), log)
        if row.get("passive"):
            self.assertTrue(any(l.startswith("下载失败：") for l in log), log)
            self.assertEqual(log[-2], "无人值守运行，不显示对话框：下载失败")
        copy = s.home / "Logs" / "run.log"
        if row["name"] == "/key= on the command line":
            self.assertFalse(copy.exists())  # a command line that is refused as a whole names no copy
        elif row["name"] == "unwritable /log":
            self.assertTrue(log[-1].startswith("命令行参数无效，退出：开关 /log 指定的日志文件无法写入：open "), log)
            self.assertFalse((s.home / "Logs" / "missing").exists())
        elif row.get("second"):
            pass  # the second run deleted the log the first goes on writing: second_instance compares them
        elif "{log}" in " ".join(row["args"]):
            self.assertEqual(copy.read_bytes(), (s.temp / "tarnwell-debug.log").read_bytes())

    def check_no_key_anywhere(self, s, row):
        texts = {"log": s.temp / "tarnwell-debug.log", "log copy": s.home / "Logs" / "run.log",
                 "journal": s.sim_journal_path}
        for what, path in texts.items():
            if path.exists():
                text = path.read_text(encoding="utf-8")
                self.assertNotIn(KEY, text, what)
                self.assertNotIn(KEY[3:], text, what)
        for e in s.journal():
            self.assertTrue(e["env"], e)  # the tools record what they were given
            self.assertFalse([v for v in e["env"] if v.upper().startswith("TARNWELL_KEY=")], e["tool"])

    def test_unattended_runs(self):
        s = Scenario(SUITE, "20-unattended")
        self.addCleanup(s.cleanup, self)
        for row in ROWS:
            with self.subTest(row["name"]):
                self.run_row(s, row)
        # A person who starts it with /? or a bad switch sees the switches, and nothing else happens.
        missing = s.win_home + "\\Logs\\missing\\run.log"
        for args, title_text in ((["/?"], "用法：Tarnwell.exe [开关]"), (["/frobnicate"], "命令行参数无效：无法识别的开关"),
                                 (["/log", missing], "命令行参数无效：开关 /log 指定的日志文件无法写入：open " + missing)):
            with self.subTest(" ".join(args)):
                self.reset(s, {"state": INSTALLED})
                s.start(args)
                w = s.wait("Tarnwell", kind="messagebox")
                self.assertTrue(w["texts"][0].startswith(title_text), w["texts"])
                self.assertIn("/keyfile <路径>", w["texts"][0])
                self.assertTrue(all(b["fits"] for b in w["buttons"]) and w["centred"], w)
                s.click("Tarnwell", "OK")
                self.assertEqual(s.finish(), 0)
                self.assertEqual(s.journal(), [])
                self.assertFalse((s.home / ".codex").exists())


if __name__ == "__main__":
    gtest_style.main()
