#!/usr/bin/env python3
"""End to end: the real Tarnwell.exe under Wine, every way out of a run, driven screen by screen.

Each scenario runs in a fresh copy of a prepared Wine prefix with a user profile of its own, the
relay stand-in (HTTPS, test authority trusted in the prefix), the simulated Windows tools and the
dialog robot. It checks the dialogs in order, the diagnostic log line by line, the journal of the
simulated tools, the files the run leaves and the exit status; screenshots of every screen are
saved under build/e2e/<scenario>/.
"""
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

import expected as X  # noqa: E402
import gtest_style  # noqa: E402
from harness import BUILD, RELAY_HTTP, ROOT, Scenario, Watcher, module_fixture, winpath  # noqa: E402
from full_disk import FullDisk, Unavailable  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "resources"))
from pe_file import PeFile  # noqa: E402

SUITE = None
KEY = "qm-e2e-valid-key-0001"
PACKAGE_SIZE = 6 * 1024 * 1024
LEVELDB_BYTES = 9_125_215
CLEANUP_PROGRAM = BUILD / "src" / "cleanup" / "CodexShortcutCleanup.exe"


setUpModule, tearDownModule = module_fixture(globals())


def absent_display():
    """A display that nothing serves here: no abstract socket in this network namespace and no
    socket file. A fixed number could be a shard's own (shards number theirs after their process)."""
    for n in range(4242, 4342):
        if os.path.exists(f"/tmp/.X11-unix/X{n}"):
            continue
        with socket.socket(socket.AF_UNIX) as c:
            try:
                c.connect(f"\0/tmp/.X11-unix/X{n}")
            except OSError:
                return f":{n}"
    raise RuntimeError("every display from :4242 to :4341 answers")

class Steps(unittest.TestCase):
    """The screen-by-screen helpers, and no scenario: a module with scenarios of its own derives
    from this class, so that E2E's scenarios are not collected (and run) a second time there."""
    maxDiff = None

    # ---- helpers
    def new(self, name, user="tester", state=None, extra_env=None, relay=None):
        SUITE.relay_control("/_control/reset", {})
        SUITE.relay_control("/_control/config", {"download": {"size": PACKAGE_SIZE}, **(relay or {})})
        s = Scenario(SUITE, name, user=user, sim_state=state, extra_env=extra_env)
        self.addCleanup(s.cleanup, self)  # a passed scenario's prefix is removed
        return s

    def fresh_state(self, s, **more):
        st = {"firewall": "Running", "profile_dir": s.user_env()["APPDATA"] + "\\Codex\\web\\Codex",
              "profile_delay_ms": 1500}
        st.update(more)
        return st

    def expect_box(self, window, dialog):
        title, text, buttons, icon = dialog
        self.assertEqual(window["title"], title)
        self.assertEqual(window["kind"], "messagebox")
        self.assertEqual(window["texts"], [text])
        self.assertEqual([b["text"] for b in window["buttons"]], buttons)
        self.assertEqual(window["icon"], icon)
        self.assertTrue(all(b["fits"] for b in window["buttons"]), window["buttons"])
        self.assertTrue(window["centred"], window["rect"])

    def wait_box(self, s, title, timeout_ms=90000):
        """The message box of that title (a progress window may share the title on the way)."""
        return s.wait(title, timeout_ms=timeout_ms, kind="messagebox")

    def welcome(self, s):
        w = self.wait_box(s, "Tarnwell")
        self.expect_box(w, X.WELCOME)
        s.click("Tarnwell", "开始配置")

    def key_stage(self, s, typed, dashboard=True):
        w = self.wait_box(s, X.DASHBOARD_OFFER[0])
        self.expect_box(w, X.DASHBOARD_OFFER)
        s.click(X.DASHBOARD_OFFER[0], "打开个人主页" if dashboard else "已有密钥，直接输入")
        w = s.wait(X.KEY_ENTRY_TITLE)
        self.assertEqual(w["kind"], "entry")
        self.assertEqual(w["texts"], [X.KEY_ENTRY_PROMPT])
        self.assertEqual(w["edit"], "")
        self.assertEqual([b["text"] for b in w["buttons"]], ["OK", "Cancel"])
        s.type_text(X.KEY_ENTRY_TITLE, typed)
        s.click(X.KEY_ENTRY_TITLE, "OK")

    def finished(self, s):
        w = self.wait_box(s, X.FINISHED[0], timeout_ms=180000)
        self.expect_box(w, X.FINISHED)
        s.click(X.FINISHED[0], "完成")

    def end(self, s):
        code = s.finish()
        if code != 0:
            self.fail(f"exit code {code}; the log:\n" + "\n".join(s.log()))

    def journal_commands(self, s):
        out = []
        for e in s.journal():
            if e["tool"] == "powershell":
                out.append(("powershell", e.get("text")))
            elif e["tool"] == "rundll32":
                self.assertEqual(e["argv"][1], "url.dll,FileProtocolHandler")
                out.append(("rundll32", e["argv"][2]))
            elif e["tool"] == "explorer":
                out.append(("explorer", e["argv"][1]))
            else:
                out.append((e["tool"], " ".join(e["argv"][1:])))
        return out

    def firewall_runs(self, s):
        """(match, started through the shell) of every firewall query and repair, in journal order.
        Each repair must be the repair script itself, started by the wizard (no PowerShell between
        the wizard and the elevated repair)."""
        out = []
        for e in s.journal():
            if e["tool"] != "powershell" or e["match"] not in ("serviceStatusQuery", "directRepair", "elevatedRepair"):
                continue
            if e["match"] != "serviceStatusQuery":
                self.assertEqual((e["mode"], e["text"], e["parent"].lower()), ("-EncodedCommand", X.REPAIR_SCRIPT,
                                                                               "tarnwell.exe"), e)
            out.append((e["match"], e["shell"]))
        return out

    def relay_requests(self, path_prefix):
        return [r for r in SUITE.relay_control("/_control/journal") if r["path"].startswith(path_prefix)]

    def check_configured(self, s, key):
        codex = s.home / ".codex"
        self.assertEqual((codex / "config.toml").read_text(encoding="utf-8"), X.CONFIG_TOML)
        self.assertEqual((codex / "auth.json").read_text(encoding="utf-8"), X.auth_json(key))
        skills = ROOT / "assets" / "skills" / "quillmarsh-image"
        for rel in ("SKILL.md", "scripts/gen_image.ps1"):
            self.assertEqual((codex / "skills" / "quillmarsh-image" / rel).read_bytes(), (skills / rel).read_bytes())

    def check_installed_extras(self, s):
        icon = s.home / "AppData" / "Roaming" / "Quillmarsh" / "chatgpt.ico"
        self.assertEqual(icon.read_bytes(), (ROOT / "assets" / "icon" / "app.ico").read_bytes())
        lnk = s.home / "Desktop" / "ChatGPT.lnk"
        self.assertTrue(lnk.exists())
        self.assertIn("arguments=shell:AppsFolder\\" + X.FAMILY + "!App", lnk.read_text(encoding="utf-8"))
        # The task starts the windowless clean-up program the wizard carries, put in the user's
        # program folder, and is this user's own.
        program = s.home / "AppData" / "Local" / "Programs" / "Quillmarsh" / "CodexShortcutCleanup.exe"
        self.assertEqual(program.read_bytes(), CLEANUP_PROGRAM.read_bytes())
        self.assertEqual(PeFile(program).subsystem, 2)
        state = json.loads(s.sim_state_path.read_text(encoding="utf-8"))
        self.assertEqual(state["task_program"], self.paths(s)["cleanup"])
        self.assertEqual(state["task_argument"], X.FAMILY)  # the family this run found
        self.assertEqual(state["task_name"], "Quillmarsh-CodexShortcutCleanup-" + state.get("sid", X.DEFAULT_SID))

    def check_profile_seeded(self, s):
        profile = s.home / "AppData" / "Roaming" / "Codex" / "web" / "Codex"
        files = [p for p in profile.rglob("*") if p.is_file()]
        self.assertEqual(len(files), 197)
        leveldb = profile / "Default" / "Local Storage" / "leveldb"
        self.assertEqual(sum(p.stat().st_size for p in leveldb.iterdir() if p.is_file()), LEVELDB_BYTES)

    def paths(self, s):
        h = s.win_home
        return {"temp_pkg": h + "\\AppData\\Local\\Temp\\ChatGPT-x64.msix",
                "local_pkg": h + "\\Downloads\\ChatGPT-x64.msix",
                "icon": h + "\\AppData\\Roaming\\Quillmarsh\\chatgpt.ico",
                "cleanup": h + "\\AppData\\Local\\Programs\\Quillmarsh\\CodexShortcutCleanup.exe",
                "profile": h + "\\AppData\\Roaming\\Codex\\web\\Codex"}

    # ---- the typical first run
    def happy_run(self, s, key=KEY):
        """Starts the wizard and goes through every screen of a run that succeeds, the key typed
        without opening the dashboard."""
        s.start()
        self.welcome(s)
        self.key_stage(s, key, dashboard=False)
        self.finished(s)
        self.end(s)

    def run_fresh(self, name, user="tester", extra_env=None, key=KEY, typed=None):
        s = self.new(name, user=user, extra_env=extra_env)
        s.write_sim_state(self.fresh_state(s))
        p = self.paths(s)
        s.start()
        with Watcher(s) as watch:
            self.welcome(s)
            self.key_stage(s, typed or "  " + key + "\r\n", dashboard=True)
            self.finished(s)
            self.end(s)
        self.assertEqual(s.log(), X.log_fresh_install(s.win_home, p["temp_pkg"], p["profile"]))
        self.assertEqual(self.journal_commands(s), X.commands_fresh_install(p["temp_pkg"], p["icon"], p["cleanup"]))
        self.check_configured(s, key)
        self.check_installed_extras(s)
        self.check_profile_seeded(s)
        self.assertFalse((s.temp / "ChatGPT-x64.msix").exists())
        # The key went to the relay once, over TLS, as a bearer token; the package came in four ranges.
        models = self.relay_requests("/v1/models")
        self.assertEqual([(r["tls"], r["headers"].get("Authorization")) for r in models], [(True, "Bearer " + key)])
        downloads = self.relay_requests(X.PACKAGE_URL_PATH)
        self.assertEqual([r["method"] for r in downloads].count("HEAD"), 1)
        q = PACKAGE_SIZE // 4
        ranges = sorted(r["headers"].get("Range") for r in downloads if r["method"] == "GET")
        self.assertEqual(ranges, sorted(f"bytes={i * q}-{(i + 1) * q - 1 if i < 3 else PACKAGE_SIZE - 1}" for i in range(4)))
        progress = watch.progress_windows()
        allowed = {("Tarnwell", "正在检测运行环境，请稍候"), ("正在验证 API Key", "正在连接服务器验证密钥"),
                   ("正在检查安装环境", "正在检查系统服务，请稍候"), ("正在安装 ChatGPT", "正在安装，请稍候（约需 1-2 分钟，请勿关闭）"),
                   ("正在完成配置", "正在初始化 ChatGPT 界面，请稍候"), ("正在完成配置", "正在创建桌面快捷方式，请稍候")}
        for title, texts in progress:
            text = (texts[0] if texts else "").rstrip(".")
            if not text:
                continue  # shown a moment before its first text, which the robot may catch
            if title == "正在下载 ChatGPT":
                self.assertRegex(texts[0], r"^(准备下载（6 MB）\.\.\.|已下载 \d+%（\d MB / 6 MB）)$")
            else:
                self.assertIn((title, text), allowed)
        self.assertIn("正在完成配置", [t for t, _ in progress])
        return s

    # ---- a file of the user's held by another program
    def hold(self, s, share, hold_ms, name="config.toml"):
        """Starts the holder in the scenario's prefix; returns it once it holds the file. It holds
        for hold_ms after the go marker appears, or until the release marker appears."""
        holder_exe = Path(os.environ.get("TW_E2E_BUILD", ROOT / "build" / "e2e")) / "tests/support/holder/holder.exe"
        marks = {k: s.state_dir / f"holder-{k}" for k in ("ready", "go", "release")}
        for m in marks.values():
            m.unlink(missing_ok=True)
        env = dict(SUITE.env, WINEPREFIX=str(s.prefix))
        out = open(s.state_dir / "holder.out", "wb")
        self.addCleanup(out.close)
        proc = subprocess.Popen(["wine", str(holder_exe), "--file", s.win_home + "\\.codex\\" + name, "--share", share,
                                 "--ready", winpath(marks["ready"]), "--go", winpath(marks["go"]),
                                 "--hold-ms", str(hold_ms), "--release", winpath(marks["release"])],
                                env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        deadline = time.monotonic() + 60
        while not marks["ready"].exists():
            self.assertIsNone(proc.poll(), (s.state_dir / "holder.out").read_bytes())
            self.assertLess(time.monotonic(), deadline, "the holder did not open the file")
            time.sleep(0.05)
        proc.marks = marks
        return proc

    def go_when_writing(self, s, holder):
        """Starts the holder's clock once the wizard has begun writing the configuration: the key
        check before it takes as long as it takes, and the file is held all along until then."""
        deadline = time.monotonic() + 90
        while "API Key 验证通过，开始写入配置文件" not in s.log():
            self.assertLess(time.monotonic(), deadline, s.log())
            time.sleep(0.05)
        holder.marks["go"].touch()


class E2E(Steps):
    def test_01_fresh_machine_downloads_in_four_ranges(self):
        self.run_fresh("01-fresh-download")

    # ---- a package beside the executable
    def test_02_package_beside_the_executable(self):
        for size, name in ((4096, "02-local-package"), (0, "02-empty-local-package")):
            with self.subTest(size=size):
                s = self.new(name)
                s.write_sim_state(self.fresh_state(s))
                (s.home / "Downloads" / "ChatGPT-x64.msix").write_bytes(b"M" * size)
                p = self.paths(s)
                self.happy_run(s)
                local = size > 0
                pkg = p["local_pkg"] if local else p["temp_pkg"]
                self.assertEqual(s.log(), X.log_fresh_install(s.win_home, pkg, p["profile"], local=local))
                cmds = X.commands_fresh_install(pkg, p["icon"], p["cleanup"], dashboard=False, downloaded=not local)
                self.assertEqual(self.journal_commands(s), cmds)
                self.assertEqual(len(self.relay_requests(X.PACKAGE_URL_PATH)), 0 if local else 5)
                # The user's own file is never deleted; an empty one is left as it was.
                self.assertEqual((s.home / "Downloads" / "ChatGPT-x64.msix").stat().st_size, size)

    # ---- app installed and running
    def test_03_installed_and_running_app(self):
        s = self.new("03-installed-running")
        s.write_sim_state({"installed": True, "processes": ["ChatGPT.exe", "explorer.exe"], "firewall": "Running"})
        p = self.paths(s)
        s.start()
        for round_ in range(2):
            w = self.wait_box(s, "Tarnwell")
            self.expect_box(w, X.APP_RUNNING)
            if round_ == 1:  # the user closes the app before the second OK
                st = json.loads(s.sim_state_path.read_text(encoding="utf-8"))
                st["processes"] = ["explorer.exe"]
                s.write_sim_state(st)
            s.click("Tarnwell", "已关闭，继续")
            s.gone("Tarnwell", timeout_ms=10000)
        self.welcome(s)
        self.key_stage(s, KEY, dashboard=False)
        self.finished(s)
        self.end(s)
        self.assertEqual(s.log(), ["程序启动", "检测 Codex 是否已安装", "isCodexInstalled: 查询开始",
                                   "isCodexInstalled: 查询结束，err=<nil>", "Codex 已安装，检测是否在运行", "进入欢迎界面",
                                   "进入获取 API Key 界面", "API Key 验证通过，开始写入配置文件", *X.config_written(s.win_home)]
                         + X.log_tail())
        cmds = self.journal_commands(s)
        self.assertEqual(cmds, [("powershell", X.FAMILY_QUERY), ("powershell", X.RUNNING_QUERY),
                                ("powershell", X.RUNNING_QUERY), ("powershell", X.RUNNING_QUERY), ("powershell", X.ACCOUNT_QUERY),
                                ("powershell", X.UAC_QUERY)] + X.commands_tail(p["icon"], p["cleanup"]))
        self.check_configured(s, KEY)
        self.assertEqual(self.relay_requests(X.PACKAGE_URL_PATH), [])

    # ---- every way out
    def test_04a_second_instance(self):
        s = self.new("04a-second-instance")
        s.write_sim_state(self.fresh_state(s))
        s.start()
        self.wait_box(s, "Tarnwell")
        first = s.process
        first_out = s.out
        s.start()  # a second copy in the same logon session
        w = s.wait_text("Tarnwell", X.SECOND_INSTANCE[1])
        self.expect_box(w, X.SECOND_INSTANCE)
        s.click_text("Tarnwell", X.SECOND_INSTANCE[1], "OK")
        self.assertEqual(s.finish(), 0)
        # The first copy keeps running and logs into the file the second one started afresh.
        s.process, s.out = first, first_out
        s.click("Tarnwell", "取消")
        self.assertEqual(s.finish(), 0)
        self.assertEqual(s.log(), ["程序启动", "检测到已有实例在运行，退出", "用户在欢迎界面取消，退出"])

    def way_out(self, name, state, drive, last_log, config_written, relay=None, setup=None):
        s = self.new(name, relay=relay)
        st = self.fresh_state(s)
        st.update(state)
        s.write_sim_state(st)
        if setup:
            setup(s)
        s.start()
        drive(s)
        self.end(s)
        log = s.log()
        if last_log.endswith("："):  # the error text after the prefix is checked by the caller
            self.assertTrue(log[-1].startswith(last_log), "\n".join(log))
        else:
            self.assertEqual(log[-1], last_log, "\n".join(log))
        self.assertEqual((s.home / ".codex" / "auth.json").exists(), config_written)
        return s, log

    def test_04b_app_running_prompt_cancelled(self):
        def drive(s):
            self.expect_box(self.wait_box(s, "Tarnwell"), X.APP_RUNNING)
            s.click("Tarnwell", "取消")
        self.way_out("04b-app-running-cancelled", {"installed": True, "processes": ["Codex.exe"]}, drive,
                     "Codex 已安装，检测是否在运行", False)

    def test_04c_environment_warning_refused_for_the_administrator(self):
        def drive(s):
            w = self.wait_box(s, "环境提醒")
            self.expect_box(w, ("环境提醒", X.ADMIN_WARNING + "\n\n是否仍要继续配置安装？", ["仍要继续", "退出"], "warning"))
            s.click("环境提醒", "退出")
        s, _ = self.way_out("04c-environment-warning-refused", {"sid": "S-1-5-21-1004336348-1177238915-682003330-500"},
                            drive, "用户在环境预警处退出", False)
        self.assertNotIn(("powershell", X.UAC_QUERY), self.journal_commands(s))

    def test_04d_welcome_cancelled(self):
        def drive(s):
            self.wait_box(s, "Tarnwell")
            s.click("Tarnwell", "取消")
        self.way_out("04d-welcome-cancelled", {}, drive, "用户在欢迎界面取消，退出", False)

    def test_04d2_no_display_is_not_a_cancel(self):
        # A display that cannot be opened: Wine loads no window driver, so the first box fails.
        # That is what a run under load once met; the log must say so, not blame the user.
        s = self.new("04d2-no-display")
        s.write_sim_state(self.fresh_state(s))
        s.start(wine_env={"DISPLAY": absent_display()})
        s.finish()
        log = s.log()
        self.assertEqual(log[-1], "欢迎界面无法显示，退出", "\n".join(log))
        self.assertTrue(log[-2].startswith("对话框「Tarnwell」无法显示："), "\n".join(log))
        self.assertNotIn("用户在欢迎界面取消，退出", log)
        self.assertFalse((s.home / ".codex").exists())

    def test_04e_key_stage_cancelled_at_the_entry_box(self):
        def drive(s):
            self.welcome(s)
            self.wait_box(s, X.DASHBOARD_OFFER[0])
            s.click(X.DASHBOARD_OFFER[0], "已有密钥，直接输入")
            s.wait(X.KEY_ENTRY_TITLE)
            s.click(X.KEY_ENTRY_TITLE, "Cancel")
        self.way_out("04e-entry-box-cancelled", {}, drive, "进入获取 API Key 界面", False)

    def test_04f_write_config_fails(self):
        def drive(s):
            self.welcome(s)
            self.key_stage(s, KEY, dashboard=False)
            w = self.wait_box(s, "错误")
            self.assertEqual(w["icon"], "error")
            self.assertTrue(w["texts"][0].startswith("配置失败：\n\n无法创建 .codex 目录："), w["texts"])
            s.click("错误", "OK")
        s, log = self.way_out("04f-write-config-fails", {}, drive, "写入配置文件失败：", False,
                              setup=lambda s: (s.home / ".codex").write_text("not a folder"))
        self.assertTrue(log[-1].startswith("写入配置文件失败：无法创建 .codex 目录："), log[-1])
        self.assertEqual((s.home / ".codex").read_text(), "not a folder")

    def test_04g_firewall_unrepairable(self):
        def drive(s):
            self.welcome(s)
            self.key_stage(s, KEY, dashboard=False)
            w = self.wait_box(s, "无法安装")
            self.expect_box(w, ("无法安装", "配置已保存，但当前系统环境无法安装 ChatGPT：\n\n" + X.FIREWALL_ERROR
                                + X.log_path_line(s.win_home), ["OK"], "error"))
            s.click("无法安装", "OK")
        s, log = self.way_out("04g-firewall", {"firewall": "Stopped", "firewall_after_direct": "Stopped",
                                               "firewall_after_elevated": "Stopped"}, drive,
                              "安装环境检查未通过：" + X.FIREWALL_ERROR, True)
        self.assertEqual(log[-5:], ["检查 MSIX 安装环境（防火墙服务）", "防火墙服务未运行，尝试直接恢复", "直接恢复失败，尝试提权恢复",
                                    "防火墙服务无法恢复", "安装环境检查未通过：" + X.FIREWALL_ERROR])
        self.assertEqual(self.firewall_runs(s), [
            ("serviceStatusQuery", False), ("directRepair", False), ("serviceStatusQuery", False),
            ("elevatedRepair", True), ("serviceStatusQuery", False)])

    def test_04h_download_fails(self):
        # A refusal that no retry changes (a passing fault is tried again: see test_11b).
        q = PACKAGE_SIZE // 4

        def drive(s):
            self.welcome(s)
            self.key_stage(s, KEY, dashboard=False)
            w = self.wait_box(s, "下载失败", timeout_ms=120000)
            self.expect_box(w, ("下载失败", "配置已保存，但下载 ChatGPT 失败：\n\n服务器不支持分段下载（状态码 403）"
                                "\n\n请检查网络后重新运行本工具，会自动跳过已填好的配置。" + X.log_path_line(s.win_home),
                                ["OK"], "error"))
            s.click("下载失败", "OK")
        s, _ = self.way_out("04h-download-fails", {}, drive, "下载失败：服务器不支持分段下载（状态码 403）", True,
                            relay={"download": {"size": PACKAGE_SIZE, "part_status": {str(2 * q): 403}}})
        # The partial package stays where it was written, at full length, with the record of what
        # it holds beside it: the three parts that arrived.
        self.assertEqual((s.temp / "ChatGPT-x64.msix").stat().st_size, PACKAGE_SIZE)
        record = (s.temp / "ChatGPT-x64.msix.resume").read_text(encoding="utf-8").splitlines()
        self.assertEqual(record[4:], [f"part 0 {q} {q - 1}", f"part {q} {2 * q} {2 * q - 1}",
                                      f"part {2 * q} {2 * q} {3 * q - 1}", f"part {3 * q} {PACKAGE_SIZE} {PACKAGE_SIZE - 1}"])

    def test_04i_installation_refused_by_the_firewall(self):
        seen = {}

        def drive(s):
            self.welcome(s)
            self.key_stage(s, KEY, dashboard=False)
            w = self.wait_box(s, "安装失败", timeout_ms=120000)
            seen["deleted_before_dialog"] = not (s.temp / "ChatGPT-x64.msix").exists()
            text = w["texts"][0]
            self.assertTrue(text.startswith("配置已保存，但安装 ChatGPT 失败：\n\nWindows 防火墙服务（mpssvc）未运行，系统拒绝安装 MSIX 应用"
                                            "（0x80073D0A）。\n请开启「Windows Defender Firewall」服务后重新运行本工具。\n\n"), text)
            self.assertIn("0x80073D0A", text.split("\n\n", 3)[2])  # the installer's output
            self.assertTrue(text.endswith(X.log_path_line(s.win_home)), text)
            s.click("安装失败", "OK")
        s, log = self.way_out("04i-install-fails", {"install_outcome": "firewall"}, drive, "安装失败：", True)
        self.assertTrue(seen["deleted_before_dialog"])
        self.assertTrue(log[-1].startswith("安装失败：Windows 防火墙服务（mpssvc）未运行"), log[-1])

    def test_04j_unwritable_log_means_no_log_and_no_harm(self):
        # Wine replaces a TEMP that does not exist, so the log's place is made unwritable instead:
        # a folder stands where the log file would go.
        s = self.new("04j-unwritable-log")
        s.write_sim_state(self.fresh_state(s))
        blocker = s.temp / "tarnwell-debug.log"
        blocker.mkdir()
        s.start()
        self.expect_box(self.wait_box(s, "Tarnwell"), X.WELCOME)
        s.click("Tarnwell", "取消")
        self.end(s)
        self.assertTrue(blocker.is_dir())
        self.assertEqual(list(blocker.iterdir()), [])
        self.assertEqual([p for p in s.home.rglob("tarnwell-debug.log") if p.is_file()], [])

    def test_04k_key_stage_rounds(self):
        s = self.new("04k-key-stage-rounds",
                     relay={"keys": {"qm-refused-key-01": 401, "qm-unverified-01": 500},
                            "models": {"status": 200, "body": "  <html>upstream down</html>  ", "delay": 0}})
        s.write_sim_state({"installed": True, "processes": [], "firewall": "Running"})
        s.start()
        self.welcome(s)
        self.expect_box(self.wait_box(s, X.DASHBOARD_OFFER[0]), X.DASHBOARD_OFFER)
        s.click(X.DASHBOARD_OFFER[0], "已有密钥，直接输入")  # declining the dashboard offer leads to the entry box
        rounds = [("qm-short", ("输入错误", "API Key 格式不正确。\n请输入以 qm- 开头的密钥。", ["OK"], "error"), "OK"),
                  ("qm-refused-key-01", ("验证失败", "API Key 无效：\n\n服务器返回状态码 401，密钥无效或已失效\n\n"
                                         "请确认从个人主页复制的密钥完整正确，然后重新输入。", ["OK"], "error"), "OK"),
                  ("qm-unverified-01", ("验证未完成", "暂时无法连接服务器验证密钥（可能是网络波动）：\n\n服务器返回异常状态码 500："
                                        "<html>upstream down</html>\n\n是否仍然使用该密钥继续配置？", ["继续配置", "重新输入"],
                                        "warning"), "继续配置")]
        for typed, box, answer in rounds:
            w = s.wait(X.KEY_ENTRY_TITLE, kind="entry")
            self.assertEqual(w["edit"], "")  # every round starts with an empty field
            s.type_text(X.KEY_ENTRY_TITLE, typed)
            s.click(X.KEY_ENTRY_TITLE, "OK")
            self.expect_box(self.wait_box(s, box[0]), box)
            s.click(box[0], answer)
        self.finished(s)
        self.end(s)
        # A key of the wrong form never reached the relay; the unverified key was accepted.
        self.assertEqual([r["headers"].get("Authorization") for r in self.relay_requests("/v1/models")],
                         ["Bearer qm-refused-key-01", "Bearer qm-unverified-01"])
        self.assertEqual((s.home / ".codex" / "auth.json").read_text(encoding="utf-8"), X.auth_json("qm-unverified-01"))
        self.assertIn("API Key 验证通过，开始写入配置文件", s.log())

    def test_04l_key_check_incomplete_with_a_long_unbroken_body(self):
        # A 500 whose body is one long request id: the box wraps it on screen, keeps its buttons
        # there, and shows every byte of the cut body.
        body = "".join("0123456789abcdefghijklmnopqrstuvwxyz"[(i * 7) % 36] for i in range(700))
        s = self.new("04l-check-incomplete-long-body", relay={"models": {"status": 500, "body": body, "delay": 0}})
        s.write_sim_state({"installed": True, "processes": [], "firewall": "Running"})
        s.start()
        self.welcome(s)
        self.wait_box(s, X.DASHBOARD_OFFER[0])
        s.click(X.DASHBOARD_OFFER[0], "已有密钥，直接输入")
        s.wait(X.KEY_ENTRY_TITLE, kind="entry")
        s.type_text(X.KEY_ENTRY_TITLE, KEY)
        s.click(X.KEY_ENTRY_TITLE, "OK")
        w = self.wait_box(s, "验证未完成")
        self.assertEqual(w["texts"][0].replace("\n", ""), "暂时无法连接服务器验证密钥（可能是网络波动）：服务器返回异常状态码 500："
                         + body[:512] + "是否仍然使用该密钥继续配置？")
        left, top, right, bottom = w["rect"]
        work = w["work"]
        self.assertTrue(work[0] <= left and work[1] <= top and right <= work[2] and bottom <= work[3], (w["rect"], work))
        for b in w["buttons"]:
            bl, bt, br, bb = b["rect"]
            self.assertTrue(left <= bl and top <= bt and br <= right and bb <= bottom, (b, w["rect"]))
        self.expect_box(w, ("验证未完成", w["texts"][0], ["继续配置", "重新输入"], "warning"))
        s.click("验证未完成", "重新输入")
        s.wait(X.KEY_ENTRY_TITLE, kind="entry")
        s.click(X.KEY_ENTRY_TITLE, "Cancel")
        self.end(s)
        self.assertEqual(s.log()[-1], "进入获取 API Key 界面")

    # ---- a hostile environment
    def test_05_hostile_user_folder_and_proxy(self):
        s = self.run_fresh("05-hostile-environment", user="张三 O'Neil O\u2019Brien",
                           extra_env={"HTTPS_PROXY": "http://127.0.0.1:9", "HTTP_PROXY": "http://127.0.0.1:9",
                                      "NO_PROXY": ""})
        # Loopback is never proxied: every request reached the relay directly.
        self.assertFalse([r for r in SUITE.relay_control("/_control/journal") if r["via_proxy"]])
        self.assertTrue(s.home.name.startswith("张三"))

    # ---- a temporary folder beyond MAX_PATH
    def test_05b_temporary_folder_beyond_max_path(self):
        s = self.new("05b-long-temp")
        parts = ["AppData", "Local", "Temp"] + ["很长的临时文件夹-a-long-temporary-folder"] * 8
        s.home.joinpath(*parts).mkdir(parents=True)
        long_temp = s.win_home + "\\" + "\\".join(parts)
        self.assertGreater(len(long_temp), 260)
        s.extra_env = {"TMP": long_temp, "TEMP": long_temp}
        s.write_sim_state(self.fresh_state(s))
        p = self.paths(s)
        self.happy_run(s)
        package = long_temp + "\\ChatGPT-x64.msix"
        self.assertEqual(self.journal_commands(s), X.commands_fresh_install(package, p["icon"], p["cleanup"], dashboard=False))
        gets = [r for r in self.relay_requests(X.PACKAGE_URL_PATH) if r["method"] == "GET"]
        self.assertEqual(len(gets), 4)
        # Installed from the long folder and deleted there; nothing ever lands beside the wizard.
        self.assertFalse(s.home.joinpath(*parts, "ChatGPT-x64.msix").exists())
        self.assertEqual(sorted(os.listdir(s.home / "Downloads")), ["Tarnwell.exe"])
        # The diagnostic log goes to the same folder, however long.
        log = s.home.joinpath(*parts, "tarnwell-debug.log")
        self.assertTrue(log.is_file())
        self.assertIn("] 安装完成\n", log.read_text(encoding="utf-8"))
        self.check_configured(s, KEY)

    # ---- a second run over the first
    def test_06_second_run_over_the_first(self):
        s = self.run_fresh("06-second-run")
        config = s.home / ".codex" / "config.toml"
        before = (config.read_bytes(), config.stat().st_mtime_ns)
        st = json.loads(s.sim_state_path.read_text(encoding="utf-8"))
        st["processes"] = []  # the user closed the app the first run started
        s.write_sim_state(st)
        SUITE.relay_control("/_control/reset", {})
        s.sim_journal_path.unlink()
        self.happy_run(s, "qm-second-key-0002")
        self.assertEqual((config.read_bytes(), config.stat().st_mtime_ns), before)
        self.assertEqual((s.home / ".codex" / "auth.json").read_text(encoding="utf-8"), X.auth_json("qm-second-key-0002"))
        self.assertEqual([p.name for p in (s.home / "Desktop").iterdir()], ["ChatGPT.lnk"])
        self.assertEqual([p.name for p in (s.home / "AppData" / "Roaming" / "Quillmarsh").iterdir()], ["chatgpt.ico"])
        programs = s.home / "AppData" / "Local" / "Programs" / "Quillmarsh"
        self.assertEqual(sorted(p.name for p in programs.iterdir()),
                         ["CodexShortcutCleanup.exe", "Tarnwell.exe", "install-record.txt"])
        state = json.loads(s.sim_state_path.read_text(encoding="utf-8"))
        self.assertEqual(state["task_registrations"], 2)
        self.assertEqual(state["shortcut_saves"], 2)
        self.assertEqual(self.relay_requests(X.PACKAGE_URL_PATH), [])

    # ---- a first package query slower than its deadline (a low-end machine after boot)
    def test_07_slow_first_package_query_is_asked_again(self):
        s = self.new("07-slow-package-query")
        s.write_sim_state({"installed": True, "firewall": "Running", "family_query_hangs": 1,
                           "family_query_hang_ms": 30000})
        p = self.paths(s)
        self.happy_run(s)
        # Taken for "not installed", the time-out would reinstall over the user's app.
        self.assertEqual(s.log(), ["程序启动", "检测 Codex 是否已安装", "isCodexInstalled: 查询开始",
                                   "isCodexInstalled: 查询结束，err=exit status 1",
                                   "isCodexInstalled: 查询超时，延长时限再查一次", "isCodexInstalled: 查询结束，err=<nil>",
                                   "Codex 已安装，检测是否在运行", "进入欢迎界面", "进入获取 API Key 界面",
                                   "API Key 验证通过，开始写入配置文件", *X.config_written(s.win_home)] + X.log_tail())
        self.assertEqual(self.journal_commands(s),
                         [("powershell", X.FAMILY_QUERY), ("powershell", X.FAMILY_QUERY), ("powershell", X.RUNNING_QUERY),
                          ("powershell", X.ACCOUNT_QUERY), ("powershell", X.UAC_QUERY)] + X.commands_tail(p["icon"], p["cleanup"]))
        self.assertEqual(self.relay_requests(X.PACKAGE_URL_PATH), [])


    # ---- a full disk under the user's files
    def test_08_full_disk_keeps_the_users_files(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        import tomllib
        s = self.new("07-full-disk")
        s.write_sim_state({"installed": True, "processes": ["explorer.exe"], "firewall": "Running"})
        codex = s.home / ".codex"
        try:
            disk = FullDisk(codex)
        except Unavailable as e:
            self.skipTest(str(e))
        self.addCleanup(disk.close)
        user_config = ("# 我的设置\r\nmodel = \"o3\"\r\napproval_policy = \"on-request\"\r\n"
                       + "".join(f"[mcp_servers.s{i}]\r\ncommand = \"npx\"\r\nargs = [\"-y\", \"pkg{i}\"]\r\n"
                                 for i in range(150))
                       + "[profiles.fast]\r\nmodel = \"gpt-5-mini\"\r\n").encode("utf-8")
        user_auth = b'{"auth_mode": "chatgpt", "tokens": {"id_token": "signed in", "refresh_token": "r"}}\n'
        (codex / "config.toml").write_bytes(user_config)
        (codex / "auth.json").write_bytes(user_auth)
        # Room for the kept copy but not for the new file as well: the replacement itself meets
        # the full disk.
        disk.fill(leave=len(user_config))
        print(f"space left on the full disk: {disk.available()} bytes", flush=True)

        s.start()
        self.welcome(s)
        self.key_stage(s, KEY, dashboard=False)
        w = self.wait_box(s, "错误")
        self.assertEqual(w["icon"], "error")
        self.assertTrue(w["texts"][0].startswith("配置失败：\n\n写入 config.toml 失败："), w["texts"])
        # The kept copy fitted; the new file itself met the full disk, and the copy went again.
        self.assertIn(s.win_home + "\\.codex\\config.toml: ", w["texts"][0])
        s.click("错误", "OK")
        self.end(s)
        self.assertTrue(s.log()[-1].startswith("写入配置文件失败：写入 config.toml 失败："), s.log()[-1])
        self.assertEqual((codex / "config.toml").read_bytes(), user_config)
        self.assertEqual((codex / "auth.json").read_bytes(), user_auth)
        self.assertEqual(sorted(p.name for p in codex.iterdir()), [".filler", "auth.json", "config.toml"])

        # Space freed: the next run merges the user's file and keeps both originals.
        disk.free()
        self.happy_run(s)
        merged = tomllib.loads((codex / "config.toml").read_text(encoding="utf-8"))
        original = tomllib.loads(user_config.decode("utf-8"))
        self.assertEqual([merged[k] for k in ("model_provider", "model", "cli_auth_credentials_store")],
                         ["quillmarsh", "gpt-5.6-terra", "file"])
        self.assertEqual(merged["model_providers"]["quillmarsh"]["base_url"], X.API_BASE)
        for key in ("approval_policy", "mcp_servers", "profiles"):
            self.assertEqual(merged[key], original[key], key)
        self.assertEqual((codex / "auth.json").read_text(encoding="utf-8"), X.auth_json(KEY))
        kept = {p.name.split(".")[0] + "." + p.name.split(".")[1]: p.read_bytes()
                for p in codex.iterdir() if p.name.endswith(".bak")}
        self.assertEqual(kept, {"config.toml": user_config, "auth.json": user_auth})
        copies = [line for line in s.log() if line.startswith("已保留原文件副本：")]
        self.assertEqual(len(copies), 2, s.log())

    # ---- the user's config.toml held by another program (a virus scanner, a sync client)
    def test_09a_config_toml_held_by_another_program(self):
        import tomllib
        s = self.new("09a-held-config")
        s.write_sim_state({"installed": True, "processes": ["explorer.exe"], "firewall": "Running"})
        codex = s.home / ".codex"
        codex.mkdir()
        user_config = ("# 我的设置\r\nmodel = \"o3\"\r\n[mcp_servers.files]\r\ncommand = \"npx\"\r\n"
                       "args = [\"-y\", \"server-files\"]\r\n[profiles.fast]\r\nmodel = \"gpt-5-mini\"\r\n").encode("utf-8")
        user_auth = b'{"auth_mode": "chatgpt", "tokens": {"id_token": "signed in", "refresh_token": "r"}}\n'
        win_config = s.win_home + "\\.codex\\config.toml"

        def reset():
            # The app the last run started has been closed by the user.
            s.write_sim_state({"installed": True, "processes": ["explorer.exe"], "firewall": "Running"})
            for p in codex.iterdir():
                if p.is_dir():
                    shutil.rmtree(p)
                else:
                    p.unlink()
            (codex / "config.toml").write_bytes(user_config)
            (codex / "auth.json").write_bytes(user_auth)
            (s.temp / "tarnwell-debug.log").unlink(missing_ok=True)

        # Held for 2 s once the wizard writes (well inside its 5 s patience, whatever the two
        # processes' clocks make of it), first against deletion only (the swap waits), then
        # against everything (already the read waits): both runs end well, the user's tables
        # merged, the original kept.
        for share, waited_step in (("rw", "replace"), ("none", "read")):
            with self.subTest(share=share):
                reset()
                s.start()
                self.welcome(s)
                holder = self.hold(s, share, 2000)
                self.key_stage(s, KEY, dashboard=False)
                self.go_when_writing(s, holder)
                self.finished(s)
                self.end(s)
                self.assertEqual(holder.wait(30), 0)
                merged = tomllib.loads((codex / "config.toml").read_text(encoding="utf-8"))
                original = tomllib.loads(user_config.decode("utf-8"))
                self.assertEqual(merged["model_provider"], "quillmarsh")
                for key in ("mcp_servers", "profiles"):
                    self.assertEqual(merged[key], original[key], key)
                self.assertEqual((codex / "auth.json").read_text(encoding="utf-8"), X.auth_json(KEY))
                kept = {p.name.split(".bak")[0][:-16]: p.read_bytes() for p in codex.iterdir() if p.name.endswith(".bak")}
                self.assertEqual(kept, {"config.toml": user_config, "auth.json": user_auth})
                self.assertEqual(sorted(p.name for p in codex.iterdir() if not p.name.endswith(".bak")),
                                 ["auth.json", "config.toml", "skills"])
                log = s.log()
                waits = [line for line in log if line.startswith("文件被其他程序占用，等待 ")]
                self.assertEqual(len(waits), 1, log)
                self.assertTrue(waits[0].endswith("毫秒后完成：" + waited_step + " " + win_config), waits[0])
                self.assertEqual(log[-len(X.log_tail()):], X.log_tail())

        # Held for good (40 s, far beyond the wizard's patience): the step gives up with the read's
        # error, and both files stay as they were with nothing beside them.
        reset()
        s.start()
        self.welcome(s)
        holder = self.hold(s, "none", 40000)
        self.key_stage(s, KEY, dashboard=False)
        self.go_when_writing(s, holder)
        w = self.wait_box(s, "错误")
        self.assertEqual(w["icon"], "error")
        lead = "配置失败：\n\n读取 config.toml 失败：open " + win_config + ": "
        self.assertTrue(w["texts"][0].startswith(lead), w["texts"])
        self.assertGreater(len(w["texts"][0]), len(lead), "no system reason")
        self.assertIsNone(holder.poll(), "the holder let go before the wizard gave up")
        s.click("错误", "OK")
        self.end(s)
        self.assertTrue(s.log()[-1].startswith("写入配置文件失败：读取 config.toml 失败：open "), s.log()[-1])
        self.assertEqual((codex / "config.toml").read_bytes(), user_config)
        self.assertEqual((codex / "auth.json").read_bytes(), user_auth)
        self.assertEqual(sorted(p.name for p in codex.iterdir()), ["auth.json", "config.toml"])
        holder.marks["release"].touch()
        self.assertEqual(holder.wait(30), 0)


    # ---- the consent prompt asked for by the wizard itself; the clean-up program at logon
    def test_10_elevated_repair_and_the_logon_cleanup_program(self):
        s = self.new("10-elevated-repair")
        s.write_sim_state(self.fresh_state(s, firewall="Stopped", firewall_after_direct="Stopped",
                                           firewall_after_elevated="Running"))
        (s.home / "Downloads" / "ChatGPT-x64.msix").write_bytes(b"M" * 4096)
        p = self.paths(s)
        self.happy_run(s)
        log = s.log()
        self.assertEqual(log[log.index("检查 MSIX 安装环境（防火墙服务）"):][:5], [
            "检查 MSIX 安装环境（防火墙服务）", "防火墙服务未运行，尝试直接恢复", "直接恢复失败，尝试提权恢复", "防火墙服务已提权恢复",
            "安装环境检查通过"])
        # Repaired through the shell's elevation request made by Tarnwell.exe itself.
        self.assertEqual(self.firewall_runs(s), [
            ("serviceStatusQuery", False), ("directRepair", False), ("serviceStatusQuery", False),
            ("elevatedRepair", True), ("serviceStatusQuery", False)])
        self.assertEqual(json.loads(s.sim_state_path.read_text(encoding="utf-8"))["firewall"], "Running")
        # The elevated one is Windows PowerShell's own file below System32 (the harness put the
        # stand-in there), never the first powershell.exe on the user's PATH.
        elevated = [e["argv"][0] for e in s.journal() if e.get("match") == "elevatedRepair"]
        self.assertEqual([a.lower() for a in elevated], ["c:\\windows\\system32\\windowspowershell\\v1.0\\powershell.exe"])
        self.check_installed_extras(s)
        # At logon the task starts the program where the wizard put it. Wine cannot say whether a
        # package is registered: unknown is not missing, so the shortcut stays.
        program = s.home / "AppData" / "Local" / "Programs" / "Quillmarsh" / "CodexShortcutCleanup.exe"
        rc, out = SUITE.wine([str(program)], prefix=s.prefix, env=s.wine_env(), timeout=60)
        self.assertEqual((rc, out), (0, ""))
        self.assertTrue((s.home / "Desktop" / "ChatGPT.lnk").exists())
        self.assertEqual(self.journal_commands(s)[-6:], X.commands_tail(p["icon"], p["cleanup"]))

    # ---- downloads over lines that drop and stall
    def download_log(self, s):
        """The log without the lines of retries, fallback and continuation."""
        return [l for l in s.log() if not l.startswith(("下载分段 ", "下载第 ", "分段下载不可靠", "继续上次", "上次未完成"))]

    def test_11_download_survives_faults_and_continues_on_the_next_run(self):
        sys.path.insert(0, str(ROOT / "tests" / "support" / "relay"))
        from relay_standin import package_bytes
        q = PACKAGE_SIZE // 4
        layout = sorted(f"bytes={i * q}-{(i + 1) * q - 1 if i < 3 else PACKAGE_SIZE - 1}" for i in range(4))
        s = self.new("11-download-faults-next-run",
                     relay={"download": {"size": PACKAGE_SIZE, "refuse_after": PACKAGE_SIZE // 2}})
        s.write_sim_state(self.fresh_state(s))
        p = self.paths(s)
        package, record_path = s.temp / "ChatGPT-x64.msix", s.temp / "ChatGPT-x64.msix.resume"

        def gets():
            return [r for r in self.relay_requests(X.PACKAGE_URL_PATH) if r["method"] == "GET"]

        def sent():
            return SUITE.relay_control("/_control/stats")["package_bytes_sent"]

        def serve(**download):
            SUITE.relay_control("/_control/reset", {})
            SUITE.relay_control("/_control/config", {"download": {"size": PACKAGE_SIZE, **download}})

        # 1. The server refuses after half the package: every part is tried five times, and the
        # run ends on the download-failed screen with the last failure's own text. The partial file and its record stay.
        s.start()
        with Watcher(s) as watch:
            self.welcome(s)
            self.key_stage(s, KEY, dashboard=False)
            w = self.wait_box(s, "下载失败", timeout_ms=120000)
            text = w["texts"][0]
            self.assertTrue(text.startswith("配置已保存，但下载 ChatGPT 失败：\n\n请求失败：GET http"), text)
            self.assertTrue(text.endswith("\n\n请检查网络后重新运行本工具，会自动跳过已填好的配置。"
                                          + X.log_path_line(s.win_home)), text)
            s.click("下载失败", "OK")
            self.end(s)
        shown = {texts[0] for title, texts in watch.progress_windows() if title == "正在下载 ChatGPT" and texts}
        self.assertTrue([t for t in shown if t.startswith("连接中断，")], shown)
        for t in shown:
            self.assertRegex(t, r"^(准备下载（6 MB）\.\.\.|已下载 \d+%（\d MB / 6 MB）|连接中断，[1248] 秒后重试（第 [1-4] 次）\.\.\.)$")
        retries = [l for l in s.log() if l.startswith("下载分段 ")]
        self.assertTrue(retries)
        # Each part that failed: cut (on at once when it had brought data, else after 1 s), then
        # refused, after 2, 4 and 8 s. A part whose tries are spent does not end the others: each
        # part goes on with its own schedule, the download waits for all four, and its error is
        # that of the first part (in range order) that failed.
        schedules = []
        for part in sorted({l[:9] for l in retries}):
            waits = [l.split("，")[-1] for l in retries if l.startswith(part)]
            self.assertIn(waits[0], ("0 秒后重试", "1 秒后重试"), retries)
            self.assertEqual(waits[1:], ["2 秒后重试", "4 秒后重试", "8 秒后重试"][:len(waits) - 1], retries)
            schedules.append(len(waits))
        self.assertEqual(max(schedules), 4, retries)
        lines = record_path.read_text(encoding="utf-8").splitlines()
        self.assertEqual(lines[:4], ["tarnwell-download 1", "url " + RELAY_HTTP + X.PACKAGE_URL_PATH,
                                     f"size {PACKAGE_SIZE}", 'validator "v1"'])
        parts = [tuple(int(x) for x in l.split()[1:]) for l in lines[4:]]
        have = sum(n - f for f, n, _ in parts)
        self.assertEqual(have, sent())  # every byte the server sent is in the file, and recorded
        data = package.read_bytes()
        self.assertEqual(len(data), PACKAGE_SIZE)
        for first, nxt, _ in parts:
            self.assertEqual(data[first:nxt], package_bytes(first, nxt - 1) if nxt > first else b"")
        leftovers = (data, record_path.read_bytes())

        # 2. The same package, served whole: only what is missing is fetched.
        serve()
        self.happy_run(s)
        self.assertIn(f"继续上次未完成的下载：已有 {have} / {PACKAGE_SIZE} 字节", s.log())
        self.assertEqual(self.download_log(s), X.log_fresh_install(s.win_home, p["temp_pkg"], p["profile"]))
        self.assertEqual(sorted(r["headers"]["Range"] for r in gets()),
                         sorted(f"bytes={n}-{last}" for _, n, last in parts if n <= last))
        self.assertEqual(sent(), PACKAGE_SIZE - have)
        self.assertFalse(package.exists())
        self.assertFalse(record_path.exists())
        self.check_installed_extras(s)

        # 3. What the first run left, on a machine where the server now has another package, with
        # only a weak ETag, and the line cuts three parts half way and stalls the fourth for longer
        # than the guard: the old file goes, the new one comes afresh, nothing is fetched twice.
        package.write_bytes(leftovers[0])
        record_path.write_bytes(leftovers[1])
        st = json.loads(s.sim_state_path.read_text(encoding="utf-8"))
        st.update({"installed": False, "processes": []})
        s.write_sim_state(st)
        half = q // 2
        serve(version=2, etag='W/"w2"',
              range_answers={**{str(i * q): {"drop_after": half} for i in range(3)},
                             str(3 * q): {"stall_after": 262144, "stall_seconds": 35}})
        self.happy_run(s)
        log = s.log()
        self.assertIn("上次未完成的下载与服务器上的安装包不符，删除后重新下载", log)
        self.assertEqual(self.download_log(s), X.log_fresh_install(s.win_home, p["temp_pkg"], p["profile"]))
        retries = [l for l in log if l.startswith("下载分段 ")]
        self.assertEqual(len(retries), 4, retries)
        for line in retries:  # each cut came after data: the part went on at once
            self.assertRegex(line, r"^下载分段 [1-4]/4 第 1 次尝试失败：读取中断：GET http.+，0 秒后重试$")
        self.assertEqual(len([l for l in retries if "连接在收到 786432 字节后中断" in l]), 3, retries)
        requests = gets()
        # Every part afresh from its first byte, then each cut part on from where its cut left
        # it. Which part asks first is the scheduler's business: a part cut early may ask again
        # before another part has asked at all.
        continued = [f"bytes={i * q + half}-{(i + 1) * q - 1}" for i in range(3)] + [f"bytes={3 * q + 262144}-{PACKAGE_SIZE - 1}"]
        self.assertEqual(sorted(r["headers"]["Range"] for r in requests), sorted(layout + continued))
        self.assertEqual(len(requests), 8)
        self.assertFalse([r for r in requests if "If-Range" in r["headers"]])  # a weak tag is never sent
        self.assertEqual(len([r for r in requests if int(r["headers"]["Range"][6:].split("-")[0]) % q]), 4)  # continued
        self.assertEqual(sent(), PACKAGE_SIZE)  # all of version 2, each byte once
        self.assertFalse(package.exists())
        self.assertFalse(record_path.exists())

    # ---- keys as users paste them: from a chat app, typed full-width, or not a key at all
    def test_12_keys_as_users_paste_them(self):
        s = self.new("12-pasted-keys")
        installed = {"installed": True, "processes": [], "firewall": "Running"}
        s.write_sim_state(installed)
        s.start()
        self.welcome(s)
        self.wait_box(s, X.DASHBOARD_OFFER[0])
        s.click(X.DASHBOARD_OFFER[0], "已有密钥，直接输入")
        s.wait(X.KEY_ENTRY_TITLE, kind="entry")
        s.type_text(X.KEY_ENTRY_TITLE, "qm-密钥x")
        s.click(X.KEY_ENTRY_TITLE, "OK")
        self.expect_box(self.wait_box(s, "输入错误"), ("输入错误", "API Key 中含有无法识别的字符（如中文或特殊符号）。\n"
                                                     "请回到个人主页重新复制密钥后粘贴。", ["OK"], "error"))
        s.click("输入错误", "OK")
        s.wait(X.KEY_ENTRY_TITLE, kind="entry")
        s.type_text(X.KEY_ENTRY_TITLE, "\ufeffqm-e2e-\u200bzero-width-01\u200b")  # as copied out of a chat window
        s.click(X.KEY_ENTRY_TITLE, "OK")
        self.finished(s)
        self.end(s)
        # The unreadable key never left the machine; the pasted one went out and was stored as ASCII.
        self.assertEqual([r["headers"].get("Authorization") for r in self.relay_requests("/v1/models")],
                         ["Bearer qm-e2e-zero-width-01"])
        self.assertEqual((s.home / ".codex" / "auth.json").read_text(encoding="utf-8"), X.auth_json("qm-e2e-zero-width-01"))

        # A second run, the key typed with the input method in full-width mode.
        s.write_sim_state(installed)
        SUITE.relay_control("/_control/reset", {})
        full_width = "".join(chr(ord(c) + 0xFEE0) for c in "qm-e2e-full-width-02")
        self.happy_run(s, full_width)
        self.assertEqual([r["headers"].get("Authorization") for r in self.relay_requests("/v1/models")],
                         ["Bearer qm-e2e-full-width-02"])
        self.assertEqual((s.home / ".codex" / "auth.json").read_text(encoding="utf-8"), X.auth_json("qm-e2e-full-width-02"))


if __name__ == "__main__":
    gtest_style.main()
