#!/usr/bin/env python3
"""End to end: DLLs planted where the wizard runs are never loaded.

Users start the wizard from Downloads, and its uninstall copy runs from %TEMP%: the two folders
where a web page or another program can leave a DLL named like a system one. A DLL of ours
(tests/support/planted) is put there under each name the wizard and the clean-up program load at
run time, or that those system DLLs pull in; loaded by anyone, it leaves a marker saying who.
Wine is told to prefer such native copies over its own (name = native,builtin, as
WINEDLLOVERRIDES=name=n,b would, in the prefix's DllOverrides key: Wine 8 reads the variable
only for programs started from Linux, not for those a Windows program starts, as the wizard and
its uninstall copy are). A program that loads them by bare name from the same folder, started
the same way, shows that they are taken when nothing stops it. Then a whole first run and an
uninstall leave no marker.

Run like the main suite:  python3 tests/e2e/shards.py run --only test_30 --log-dir build/results
"""
import shutil
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

import gtest_style  # noqa: E402
import test_e2e  # noqa: E402
from harness import BUILD, winpath  # noqa: E402
from test_uninstall import CONFIRM  # noqa: E402

PLANTED_DLL = BUILD / "tests" / "support" / "planted" / "planted.dll"
LOAD_BY_NAME = BUILD / "tests" / "support" / "planted" / "load_by_name.exe"
# What the two programs load by name at run time (winhttp for the key check and the download,
# comctl32 v6 for the dialogs), and what those pull in on Windows or under Wine: themes, the
# network stack, TLS and proxy look-up, the user's profile. Not here, because Wine's loader would
# take them from the program's folder where Windows does not (see the README): the programs' own
# imports (kernel32, user32, shell32 ...) and the other Known DLLs (imm32, shcore, ws2_32,
# oleaut32), which Windows takes from System32 with the DLLs they depend on, before any code of
# the program runs, and which Wine loads at start-up with what its copies import (version,
# crypt32, bcrypt); and secur32, which Wine's WinHTTP, itself loaded from System32, loads for TLS
# with the program's folder searched first.
PLANTED = ["comctl32", "winhttp", "uxtheme", "dwmapi", "winmm", "sspicli", "iphlpapi", "dnsapi", "dhcpcsvc",
           "jsproxy", "webio", "winnsi", "mswsock", "ncrypt", "cryptbase", "propsys", "profapi", "userenv",
           "wtsapi32"]


def setUpModule():
    test_e2e.setUpModule()


def tearDownModule():
    test_e2e.tearDownModule()


class PlantedDlls(test_e2e.Steps):
    """Reuses the main suite's screen-by-screen helpers; only the scenario below runs here."""

    def markers(self, folder):
        """{planted name: [the program that loaded it, ...]} from the markers left so far."""
        found = {}
        for m in sorted(folder.glob("*.loaded")):
            program = m.read_text(encoding="utf-8").split("\n")[0]
            found.setdefault(m.name.split(".dll-")[0].lower(), []).append(program.rsplit("\\", 1)[-1])
        return found

    def test_30_planted_dlls_beside_the_wizard_and_its_uninstall_copy_are_never_loaded(self):
        for built in (PLANTED_DLL, LOAD_BY_NAME):
            self.assertTrue(built.exists(), f"{built} is missing: build the target planted_dlls")
        markers = test_e2e.SUITE.work / "planted-markers"
        shutil.rmtree(markers, ignore_errors=True)
        markers.mkdir(parents=True)
        s = self.new("30-planted-dlls", extra_env={"TW_PLANTED_MARKERS": winpath(markers)})
        overrides = s.state_dir / "prefer-native.reg"
        overrides.write_text("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\r\n"
                             + "".join(f'"{n}"="native,builtin"\r\n' for n in PLANTED), encoding="ascii")
        test_e2e.SUITE.wine(["regedit", "/S", winpath(overrides)], prefix=s.prefix, check=True)
        downloads = s.home / "Downloads"
        for folder in (downloads, s.temp):
            for name in PLANTED:
                shutil.copy2(PLANTED_DLL, folder / f"{name}.dll")

        # The same folder, started the same way: a program that loads by bare name takes them all.
        shutil.copy2(LOAD_BY_NAME, downloads / "load_by_name.exe")
        s.start([f"{n}.dll" for n in PLANTED], program=s.win_home + "\\Downloads\\load_by_name.exe")
        self.assertEqual(s.finish(timeout=120), 0)
        self.assertEqual(self.markers(markers), {n: ["load_by_name.exe"] for n in PLANTED},
                         (s.state_dir / "wine.out").read_text(errors="replace"))
        for m in markers.iterdir():
            m.unlink()
        (downloads / "load_by_name.exe").unlink()

        # A whole first run from Downloads: WinHTTP for the key and the four-part download, the
        # dialogs and progress windows through common controls v6, the first launch.
        s.write_sim_state(self.fresh_state(s))
        self.happy_run(s)
        self.assertEqual(self.markers(markers), {}, "loaded by the wizard run from Downloads")

        # The uninstall from Settings > Apps; its copy in %TEMP% removes the program folder.
        folder = s.win_home + "\\AppData\\Local\\Programs\\Quillmarsh"
        s.start(["/uninstall"], program=folder + "\\Tarnwell.exe")
        w = self.wait_box(s, CONFIRM[0])
        self.expect_box(w, CONFIRM)
        s.click(CONFIRM[0], "卸载")
        self.wait_box(s, "卸载完成")
        s.click("卸载完成", "完成")
        self.end(s)
        started = [line for line in s.log() if line.startswith("卸载：已启动 ")]
        self.assertEqual(len(started), 1, s.log())
        self.assertIn("\\AppData\\Local\\Temp\\tarnwell-uninstall-", started[0])
        program_folder = s.home / "AppData" / "Local" / "Programs" / "Quillmarsh"
        self.assertTrue(self.wait_until(lambda: not program_folder.exists(), 60), "the copy in %TEMP% never removed it")

        self.assertEqual(self.markers(markers), {}, "loaded by the wizard or its uninstall copy")
        # Nothing took the planted files away: no marker means none was loaded.
        for folder in (downloads, s.temp):
            self.assertEqual(sorted(p.stem for p in folder.glob("*.dll")), sorted(PLANTED), folder)

    def wait_until(self, done, seconds):
        deadline = time.monotonic() + seconds
        while not done():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.2)
        return True


if __name__ == "__main__":
    gtest_style.main()
