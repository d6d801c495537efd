#!/usr/bin/env python3
"""End to end: what the wizard does with the installer's refusals and with a machine the package
cannot go on — the real Tarnwell.exe under Wine, the simulated PowerShell answering with the texts a
Chinese Windows prints. Each scenario is one short run; the screens and helpers are test_e2e's."""
import io
import json
import os
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

import expected as X  # noqa: E402
import gtest_style  # noqa: E402
import test_e2e  # noqa: E402
from full_disk import FullDisk, Unavailable  # noqa: E402

KEY = test_e2e.KEY
# The Codex CLI, named like one of the app's processes, run from the user's npm folder.
CLI = {"name": "codex.exe", "path": "C:\\Users\\tester\\AppData\\Roaming\\npm\\node_modules\\@openai\\codex\\codex.exe"}
ACTIVITY = "0bc1c0d0-0f28-0000-e7be-c20b280fd501"  # the simulated installer's activity id


def setUpModule():
    test_e2e.setUpModule()


def tearDownModule():
    test_e2e.tearDownModule()


def msix(min_version, arch="x64"):
    """A package archive whose manifest asks for this Windows and processor."""
    manifest = (f'<?xml version="1.0" encoding="utf-8"?>\r\n<Package xmlns="http://schemas.microsoft.com/appx/manifest/'
                f'foundation/windows10">\r\n  <Identity Name="OpenAI.Codex" Publisher="CN=OpenAI" Version="26.1.0.0" '
                f'ProcessorArchitecture="{arch}" />\r\n  <Dependencies>\r\n    <TargetDeviceFamily Name="Windows.Desktop" '
                f'MinVersion="{min_version}" MaxVersionTested="10.0.26100.0" />\r\n  </Dependencies>\r\n</Package>\r\n')
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("AppxManifest.xml", manifest)
        z.writestr("app/ChatGPT.exe", b"MZ" + os.urandom(60000))
    return out.getvalue()


class InstallErrors(test_e2e.Steps):
    """The screens and checks every scenario shares come from the main suite."""

    def run_refused(self, name, refusals, **state):
        """A fresh machine whose installer refuses with these codes, one per install, in order."""
        s = self.new(name)
        s.write_sim_state(self.fresh_state(s, install_refusals=refusals, **state))
        s.start()
        self.welcome(s)
        self.key_stage(s, KEY, dashboard=False)
        return s

    def matches(self, s, name):
        return [e for e in s.journal() if e["tool"] == "powershell" and e["match"] == name]

    def downloads(self):
        return [r["method"] for r in self.relay_requests(X.PACKAGE_URL_PATH)].count("HEAD")

    def test_01_app_in_use_is_stopped_and_installed_again(self):
        s = self.run_refused("ie-01-in-use", ["0x80073D02"], processes=[CLI])
        self.finished(s)
        self.end(s)
        # The stops ended the app's processes only: the user's CLI session ran on throughout.
        self.assertIn(CLI, json.loads(s.sim_state_path.read_text(encoding="utf-8"))["processes"])
        installs = self.matches(s, "installCommand")
        self.assertEqual(len(installs), 2)
        # The app was stopped between the two attempts, as before the wizard's own restart.
        order = [e["match"] for e in s.journal() if e["tool"] == "powershell"]
        first = order.index("installCommand")
        self.assertIn("stopScript", order[first:order.index("installCommand", first + 1)])
        log = s.log()
        self.assertTrue(any(l.startswith("安装包要替换的文件正被占用，关闭 ChatGPT 后再安装一次：") for l in log), log)
        # The deployment's own account went to the log for support staff.
        self.assertIn("部署活动 ID：" + ACTIVITY, log)
        self.assertTrue(any(l.startswith("部署日志（Get-AppPackageLog）：\n404 AppX 部署操作失败") for l in log), log)
        self.assertEqual([e["activity_id"] for e in self.matches(s, "deploymentLogQuery")], [ACTIVITY])
        self.assertFalse((s.temp / "ChatGPT-x64.msix").exists())

    def test_02_newer_version_counts_as_installed_once_windows_says_it_is_registered(self):
        s = self.run_refused("ie-02-newer-version", ["0x80073D06"])
        self.finished(s)
        self.end(s)
        self.assertEqual(len(self.matches(s, "installCommand")), 1)
        order = [e["match"] for e in s.journal() if e["tool"] == "powershell"]
        self.assertEqual(order[order.index("installCommand") + 1:][:2], ["deploymentLogQuery", "packageFamilyQuery"])
        self.assertIn("已安装更新版本的 ChatGPT，且已为当前用户注册，视为安装完成", s.log())

    def test_03_unreadable_download_is_fetched_once_more(self):
        s = self.run_refused("ie-03-unreadable-download", ["0x80073CF0"])
        self.finished(s)
        self.end(s)
        self.assertEqual(len(self.matches(s, "installCommand")), 2)
        self.assertEqual(self.downloads(), 2)  # one probe per download
        self.assertEqual(sum(1 for l in s.log() if l.startswith("下载的安装包无法使用，重新下载一次：")), 1)
        self.assertFalse((s.temp / "ChatGPT-x64.msix").exists())

    def test_03b_untrusted_root_is_not_fetched_again(self):
        s = self.run_refused("ie-03b-untrusted-root", ["0x800B0109"])
        w = self.wait_box(s, "安装失败", timeout_ms=120000)
        self.assertTrue(w["texts"][0].startswith("配置已保存，但安装 ChatGPT 失败：\n\n安装包的签名证书不受这台电脑信任。"),
                        w["texts"][0])
        s.click("安装失败", "OK")
        self.end(s)
        self.assertEqual(len(self.matches(s, "installCommand")), 1)
        self.assertEqual(self.downloads(), 1)  # another copy of the same file meets the same root
        self.assertFalse(any(l.startswith("下载的安装包无法使用，重新下载一次：") for l in s.log()), s.log())
        self.assertFalse((s.temp / "ChatGPT-x64.msix").exists())

    def test_04_policy_refusal_is_explained_with_the_log_path(self):
        s = self.run_refused("ie-04-policy", ["0x80073CFF"])
        w = self.wait_box(s, "安装失败", timeout_ms=120000)
        text = w["texts"][0]
        self.assertTrue(text.startswith("配置已保存，但安装 ChatGPT 失败：\n\n这台电脑的策略只允许安装来自 Microsoft Store 的应用"),
                        text)
        self.assertIn("。\n\n0x80073CFF（ERROR_INSTALL_POLICY_FAILURE）\nexit status 1\nAdd-AppxPackage : 部署失败，原因是 "
                      "HRESULT: 0x80073CFF, 若要安装此应用程序", text)
        self.assertNotIn("Get-AppPackageLog", text)  # the note went to the log
        self.assertTrue(text.endswith(X.log_path_line(s.win_home)), text)
        self.assertTrue(all(b["fits"] for b in w["buttons"]), w["buttons"])
        s.click("安装失败", "OK")
        self.end(s)
        log = s.log()
        self.assertTrue(log[-1].startswith("安装失败：这台电脑的策略"), log[-1])
        self.assertTrue(any(l.startswith("安装程序的说明：注意: 有关其他信息") for l in log), log)
        self.assertEqual(len(self.matches(s, "installCommand")), 1)  # a policy is never worked around
        self.assertFalse((s.temp / "ChatGPT-x64.msix").exists())

    def test_05_package_for_a_newer_windows_stops_before_the_installer(self):
        s = self.new("ie-05-newer-windows")
        s.write_sim_state(self.fresh_state(s))
        package = s.home / "Downloads" / "ChatGPT-x64.msix"
        package.write_bytes(msix("10.0.99999.0"))
        s.start()
        self.welcome(s)
        self.key_stage(s, KEY, dashboard=False)
        w = self.wait_box(s, "无法安装", timeout_ms=120000)
        text = w["texts"][0]
        self.assertRegex(text, r"^配置已保存，但当前系统环境无法安装 ChatGPT：\n\nChatGPT 需要 Windows 11（版本号 10\.0\.99999）"
                               r"或更新的系统，这台电脑是 Windows[ 10-9]*（版本号 \d+\.\d+\.\d+）。请通过「设置 → Windows 更新」升级")
        self.assertTrue(text.endswith(X.log_path_line(s.win_home)), text)
        s.click("无法安装", "OK")
        self.end(s)
        self.assertEqual(self.matches(s, "installCommand"), [])
        self.assertEqual(self.downloads(), 0)
        self.assertTrue(package.exists())  # the user's own package stays
        self.assertTrue(s.log()[-1].startswith("安装包不适合这台电脑：ChatGPT 需要 Windows 11"), s.log()[-1])

    def test_06_too_little_room_stops_before_the_download(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        s = self.new("ie-06-no-room")
        s.write_sim_state(self.fresh_state(s))
        try:
            disk = FullDisk(s.temp, size=4 * 1024 * 1024)  # the package is 6 MB
        except Unavailable as e:
            self.skipTest(str(e))
        self.addCleanup(disk.close)
        s.start()
        self.welcome(s)
        self.key_stage(s, KEY, dashboard=False)
        w = self.wait_box(s, "无法安装", timeout_ms=120000)
        text = w["texts"][0]
        print(f"free on the temporary folder's tmpfs: {disk.available()} bytes; the box says:\n{text}", flush=True)
        self.assertTrue(text.startswith("配置已保存，但当前系统环境无法安装 ChatGPT：\n\n磁盘空间不足。\n"), text)
        # Both figures and the drive: what is needed and what is free. Wine names the tmpfs by its
        # mount point, as Windows names a volume mounted in a folder.
        self.assertRegex(text, r"磁盘 [A-Z]:\\[^ ]* 需要约 (6|12) MB 可用空间，当前只有 [0-3] MB。")
        self.assertTrue(text.endswith(X.log_path_line(s.win_home)), text)
        s.click("无法安装", "OK")
        self.end(s)
        methods = [r["method"] for r in self.relay_requests(X.PACKAGE_URL_PATH)]
        self.assertEqual(methods, ["HEAD"])  # the probe only: not one byte was fetched
        self.assertFalse((s.temp / "ChatGPT-x64.msix").exists())
        self.assertTrue(s.log()[-1].startswith("磁盘空间不足，未下载："), s.log()[-1])


if __name__ == "__main__":
    gtest_style.main()
