#!/usr/bin/env python3
"""End to end: the way back. A run of the real wizard over a user's own config.toml and auth.json
registers itself in Settings > Apps; the entry's UninstallString (answered by the robot) and its
QuietUninstallString (with config.toml held by another program) then take everything back.
"""
import json
import os
import re
import shlex
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

import expected as X  # noqa: E402
import gtest_style  # noqa: E402
import test_e2e as base  # noqa: E402
from full_disk import FullDisk, Unavailable  # noqa: E402
from harness import Watcher  # noqa: E402

ENTRY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillmarsh-Tarnwell"
SHELL_FOLDERS = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
USER_CONFIG = ("\ufeff# 我的设置\r\nmodel_provider = \"openai\"\r\nmodel = \"o3\"\r\n[mcp_servers.files]\r\n"
               "command = \"npx\"\r\n[profiles.fast]\r\nmodel = \"gpt-5-mini\"\r\n").encode("utf-8")
USER_AUTH = b'{"auth_mode": "chatgpt", "tokens": {"id_token": "signed in", "refresh_token": "r"}}\n'
CONFIRM = ("卸载 Tarnwell",
           "将撤销 Tarnwell 对本机所做的更改：\n\n"
           "  \u2022 config.toml 中的中转站设置（恢复原设置）\n"
           "  \u2022 auth.json 中的 API Key（恢复原登录信息）\n"
           "  \u2022 图片生成技能文件\n"
           "  \u2022 桌面上的 ChatGPT 快捷方式和登录时的清理任务\n"
           "  \u2022 本工具保存在「%LOCALAPPDATA%\\Programs\\Quillmarsh」中的程序\n\n"
           "ChatGPT 应用本身不会被卸载。如需卸载 ChatGPT，\n请在「设置 → 应用」中找到 ChatGPT 后点击「卸载」。\n\n"
           "是否继续？", ["卸载", "取消"], "warning")
NOTHING = ("卸载 Tarnwell", "没有需要卸载的内容：本机上没有 Tarnwell 留下的配置或程序。", ["OK"], "information")


def setUpModule():
    base.setUpModule()


def tearDownModule():
    base.tearDownModule()


class Uninstall(base.Steps):
    """The main suite's steps through the wizard's screens, and scenarios of its own."""

    def installed(self, name):
        """A user with the app, their own config.toml and ChatGPT sign-in, after one wizard run."""
        s = self.new(name)
        s.write_sim_state({"installed": True, "processes": ["explorer.exe"], "firewall": "Running"})
        # The Desktop the shortcut script saves into is the user's own, as on Windows.
        base.SUITE.wine(["reg", "add", SHELL_FOLDERS, "/v", "Desktop", "/t", "REG_EXPAND_SZ", "/d",
                         s.win_home + "\\Desktop", "/f"], prefix=s.prefix, check=True)
        codex = s.home / ".codex"
        codex.mkdir()
        (codex / "config.toml").write_bytes(USER_CONFIG)
        (codex / "auth.json").write_bytes(USER_AUTH)
        self.happy_run(s)
        return s

    def entry(self, s):
        """The entry's values as `reg query` finds the key and `reg export` writes them out (the
        export keeps the Chinese, which reg's console output cannot), or None when there is none."""
        if base.SUITE.wine(["reg", "query", ENTRY], prefix=s.prefix)[0] != 0:
            return None
        out = s.state_dir / "entry.reg"
        base.SUITE.wine(["reg", "export", ENTRY, base.winpath(out), "/y"], prefix=s.prefix, check=True)
        values = {}
        unescape = lambda v: re.sub(r'\\(.)', r'\1', v)
        for line in out.read_bytes().decode("utf-16").splitlines():
            m = re.fullmatch(r'"((?:[^"\\]|\\.)*)"=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-f]{8}))', line)
            if m:
                values[unescape(m[1])] = ("REG_SZ", unescape(m[2])) if m[3] is None else ("REG_DWORD", int(m[3], 16))
        return values

    def run_entry(self, s, command):
        """Starts a command line taken from the entry, as Settings > Apps does."""
        program, *arguments = shlex.split(command.replace("\\", "\\\\"))
        s.start(arguments, program=program)

    def folder_gone(self, folder, timeout=60):
        deadline = time.monotonic() + timeout
        while folder.exists() and time.monotonic() < deadline:
            time.sleep(0.2)
        return not folder.exists()

    def check_taken_back(self, s, auth=USER_AUTH, runs=1):
        """What the uninstall takes back is gone; `runs` is how many uninstall runs there were, each
        of which removes the logon task by its name, whatever the record says."""
        codex = s.home / ".codex"
        self.assertEqual((codex / "config.toml").read_bytes(), USER_CONFIG)
        if auth is None:
            self.assertFalse((codex / "auth.json").exists())
        else:
            self.assertEqual((codex / "auth.json").read_bytes(), auth)
        self.assertFalse((codex / "skills").exists())
        self.assertFalse((s.home / "Desktop" / "ChatGPT.lnk").exists())
        self.assertFalse((s.home / "AppData" / "Roaming" / "Quillmarsh").exists())
        self.assertTrue(self.folder_gone(s.home / "AppData" / "Local" / "Programs" / "Quillmarsh"))
        self.assertIsNone(self.entry(s))
        state = json.loads(s.sim_state_path.read_text(encoding="utf-8"))
        self.assertFalse(state["task_registered"])
        removals = [e for e in s.journal() if e["tool"] == "powershell" and e["match"] == "cleanupTaskRemoval"]
        self.assertEqual(len(removals), runs)
        # Nothing of the wizard's own is left in the temporary folder but the log and the remover.
        left = sorted(p.name for p in s.temp.iterdir())
        self.assertTrue(all(n == "tarnwell-debug.log" or n.startswith("tarnwell-uninstall-") for n in left), left)

    def test_20_the_entry_and_the_uninstall_from_settings(self):
        s = self.installed("20-uninstall")
        folder = s.win_home + "\\AppData\\Local\\Programs\\Quillmarsh"
        copy = folder + "\\Tarnwell.exe"
        self.assertEqual((s.home / "AppData/Local/Programs/Quillmarsh/Tarnwell.exe").read_bytes(), base.SUITE.exe.read_bytes())
        values = self.entry(s)
        self.assertEqual(values, {
            "DisplayName": ("REG_SZ", "Tarnwell：ChatGPT 中转站接入配置（不是 ChatGPT 应用本身）"),
            "DisplayVersion": ("REG_SZ", "1.0.0"),
            "Publisher": ("REG_SZ", "Quillmarsh"),
            "DisplayIcon": ("REG_SZ", f'"{copy}",0'),
            "UninstallString": ("REG_SZ", f'"{copy}" /uninstall'),
            "QuietUninstallString": ("REG_SZ", f'"{copy}" /uninstall /quiet'),
            "ModifyPath": ("REG_SZ", f'"{copy}"'),
            "InstallLocation": ("REG_SZ", folder),
            "EstimatedSize": ("REG_DWORD", values.get("EstimatedSize", ("", ""))[1]),
            "InstallDate": ("REG_SZ", time.strftime("%Y%m%d")),
            "NoRepair": ("REG_DWORD", 1),
            "URLInfoAbout": ("REG_SZ", X.DASHBOARD),
        })
        size_kib = values["EstimatedSize"][1]
        program_bytes = base.SUITE.exe.stat().st_size + base.CLEANUP_PROGRAM.stat().st_size
        self.assertEqual(size_kib, (program_bytes + 1023) // 1024)

        self.run_entry(s, values["UninstallString"][1])
        w = self.wait_box(s, CONFIRM[0])
        self.expect_box(w, CONFIRM)
        s.click(CONFIRM[0], "卸载")
        w = self.wait_box(s, "卸载完成")
        text = w["texts"][0]
        for said in ("config.toml 已恢复为配置前的设置", "auth.json 已恢复为配置前的内容", "技能文件已删除（2 个）",
                     "桌面快捷方式 ChatGPT.lnk 已删除", "快捷方式图标已删除", "登录时运行的清理任务已删除",
                     "清理程序 CodexShortcutCleanup.exe 已删除", "「设置 → 应用」中的 Tarnwell 条目已删除",
                     "程序文件夹将在本窗口关闭后删除", "ChatGPT 应用及其用户数据"):
            self.assertIn(said, text)
        self.assertNotIn("未能完成", text)
        s.click("卸载完成", "完成")
        self.end(s)
        self.check_taken_back(s)

        # Once more: there is nothing left to take back.
        s.start(["-UNINSTALL"])
        w = self.wait_box(s, NOTHING[0])
        self.expect_box(w, NOTHING)
        s.click(NOTHING[0], "OK")
        self.end(s)

    def test_21_quiet_uninstall_waits_for_a_held_config_and_is_run_again(self):
        s = self.installed("21-uninstall-quiet")
        quiet = self.entry(s)["QuietUninstallString"][1]
        held = self.hold(s, "none", 60000)
        held.marks["go"].touch()
        self.run_entry(s, quiet)
        self.assertEqual(s.finish(), 1603)
        held.marks["release"].touch()
        self.assertEqual(held.wait(30), 0)
        log = s.log()
        self.assertTrue(any(line.startswith("卸载：config.toml 未改动：") or line.startswith("卸载：config.toml 无法读取")
                            for line in log), log)
        self.assertIn("卸载：有 1 项未能完成", log)
        # The way back stays open: the entry, the copy, and the user's config.toml as the wizard left it.
        self.assertIsNotNone(self.entry(s))
        self.assertTrue((s.home / "AppData/Local/Programs/Quillmarsh/Tarnwell.exe").exists())
        self.assertEqual((s.home / ".codex" / "auth.json").read_bytes(), USER_AUTH)

        # With dialogs, the same holder: the failure is named, and what is left to do stays.
        held = self.hold(s, "none", 60000)
        held.marks["go"].touch()
        self.run_entry(s, self.entry(s)["UninstallString"][1])
        self.wait_box(s, CONFIRM[0])
        s.click(CONFIRM[0], "卸载")
        w = self.wait_box(s, "卸载未全部完成")
        self.assertEqual(w["icon"], "warning")
        self.assertTrue(w["texts"][0].startswith("未能完成：\n  \u2022 config.toml "), w["texts"])
        self.assertIn("再次卸载", w["texts"][0])
        s.click("卸载未全部完成", "OK")
        self.assertEqual(s.finish(), 1603)
        held.marks["release"].touch()
        self.assertEqual(held.wait(30), 0)

        self.run_entry(s, quiet)
        self.assertEqual(s.finish(), 0)
        self.check_taken_back(s, runs=3)

    def wait_for_log(self, s, starts, contains, timeout=60):
        """The line of the log that the remover writes once it has done its work (it runs after
        the uninstall has ended)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [l for l in s.log() if l.startswith(starts) and contains in l]
            if found:
                return found[-1]
            time.sleep(0.2)
        self.fail(f"no log line {starts!r}…{contains!r}:\n" + "\n".join(s.log()))

    def test_22_another_products_file_keeps_the_folder(self):
        s = self.installed("22-uninstall-foreign-file")
        programs = s.home / "AppData/Local/Programs/Quillmarsh"
        (programs / "QuillmarshSync.exe").write_bytes(b"another product of the same publisher")
        self.run_entry(s, self.entry(s)["QuietUninstallString"][1])
        self.assertEqual(s.finish(), 0, "\n".join(s.log()))
        self.assertIsNone(self.entry(s))
        self.wait_for_log(s, "卸载：程序文件夹 ", "中有不属于本工具的文件，这些文件和文件夹保留")
        self.assertEqual(sorted(p.name for p in programs.iterdir()), ["QuillmarshSync.exe"])
        self.assertEqual((programs / "QuillmarshSync.exe").read_bytes(), b"another product of the same publisher")

    def test_23_a_remover_that_cannot_start_keeps_the_entry(self):
        s = self.installed("23-uninstall-full-temp")
        programs = s.home / "AppData/Local/Programs/Quillmarsh"
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        try:
            disk = FullDisk(s.temp)  # a full %TEMP%: the remover's copy cannot be made there
        except Unavailable as e:
            self.skipTest(str(e))
        try:
            disk.fill()
            self.run_entry(s, self.entry(s)["UninstallString"][1])
            self.wait_box(s, CONFIRM[0])
            s.click(CONFIRM[0], "卸载")
            w = self.wait_box(s, "卸载未全部完成")
            self.assertEqual(w["icon"], "warning")
            text = w["texts"][0]
            self.assertTrue(text.startswith("未能完成：\n  \u2022 程序文件夹 "), text)
            for said in ("无法在临时文件夹中启动删除它的程序", "Tarnwell 在「设置 → 应用」中的条目和程序保留，以便再次卸载",
                         "再次卸载（设置 → 应用 → Tarnwell → 卸载）", "config.toml 已恢复为配置前的设置"):
                self.assertIn(said, text)
            self.assertNotIn("条目已删除", text)
            s.click("卸载未全部完成", "OK")
            self.assertEqual(s.finish(), 1603)
            # 卸载 is still there and still works.
            self.assertIsNotNone(self.entry(s))
            self.assertTrue((programs / "Tarnwell.exe").exists())
            self.assertTrue((programs / "install-record.txt").exists())
        finally:
            disk.close()
        self.run_entry(s, self.entry(s)["QuietUninstallString"][1])
        self.assertEqual(s.finish(), 0, "\n".join(s.log()))
        self.check_taken_back(s, runs=2)

    def confirmed_uninstall(self, s):
        """The entry's 卸载 answered 卸载; the final dialog's text, once the run has ended with 0."""
        self.run_entry(s, self.entry(s)["UninstallString"][1])
        self.wait_box(s, CONFIRM[0])
        s.click(CONFIRM[0], "卸载")
        w = self.wait_box(s, "卸载完成")
        s.click("卸载完成", "完成")
        self.end(s)
        return w["texts"][0]

    def test_25_upgrade_over_a_home_an_earlier_version_configured(self):
        # An earlier version kept copies of the user's files but no record; this version's run
        # then finds the relay and the same key already there and records no change.
        s = self.installed("25-uninstall-upgrade")
        (s.home / "AppData/Local/Programs/Quillmarsh/install-record.txt").unlink()
        st = json.loads(s.sim_state_path.read_text(encoding="utf-8"))
        st["processes"] = []
        s.write_sim_state(st)
        self.happy_run(s)
        record = (s.home / "AppData/Local/Programs/Quillmarsh/install-record.txt").read_text(encoding="utf-8")
        self.assertNotIn("\nconfig\t", record)
        text = self.confirmed_uninstall(s)
        self.assertRegex(text, r"config\.toml 已按最早的备份 config\.toml\.\d{8}-\d{6}\.bak 恢复")
        self.assertRegex(text, r"auth\.json 已按最早的备份 auth\.json\.\d{8}-\d{6}\.bak 恢复")
        self.assertTrue(any("config.toml 没有配置前的安装记录，按最早的备份" in line for line in s.log()), s.log())
        self.check_taken_back(s)

    def test_26_passive_uninstall_asks_nothing(self):
        s = self.installed("26-uninstall-passive")
        with Watcher(s) as watch:
            self.run_entry(s, self.entry(s)["UninstallString"][1] + " /passive")
            self.assertEqual(s.finish(), 0, "\n".join(s.log()))
        # The progress window at most (caught while it is destroyed, it has no texts left to tell
        # its kind): no question, no final box.
        progress = {t for t, k, _ in watch.states if k == "progress"}
        kinds = {k for t, k, texts in watch.states if not (k == "other" and not texts and t in progress)}
        self.assertLessEqual(kinds, {"progress"}, watch.states)
        self.assertIn("卸载：完成", s.log())
        self.check_taken_back(s)

    def test_27_kept_copy_of_the_sign_in_deleted_by_hand(self):
        s = self.installed("27-uninstall-copy-deleted")
        copies = list((s.home / ".codex").glob("auth.json.*.bak"))
        self.assertEqual(len(copies), 1, copies)
        copies[0].unlink()
        text = self.confirmed_uninstall(s)
        self.assertIn("auth.json 已删除，下次打开 ChatGPT 时需要重新登录", text)
        self.assertNotIn("未能完成", text)
        self.check_taken_back(s, auth=None)


if __name__ == "__main__":
    gtest_style.main()
