#!/usr/bin/env python3
"""The security flags of both executables, as scanners read them (hardening.py): the wizard and
the clean-up program of the suite's Windows tree, and the copy the wizard carries. The signed
release is checked the same way by test_release.py.

A check that cannot fail proves nothing: tiny programs linked here with each flag taken away
show that each fault is seen, and only that one.
"""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "tests" / "resources"))
import gtest_style  # noqa: E402
import hardening  # noqa: E402
from pe_file import RT_RCDATA, PeFile  # noqa: E402

TREE = ROOT / "build" / "windows" / "src"
WIZARD, CLEANUP = TREE / "Tarnwell.exe", TREE / "cleanup" / "CodexShortcutCleanup.exe"
CC = "x86_64-w64-mingw32-gcc-posix"
ASKED = "-Wl,--dynamicbase,--nxcompat,--high-entropy-va,--enable-reloc-section"
PROGRAM = """#include <windows.h>
%s
int WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) { (void)a; (void)b; (void)c; (void)d; return 0; }
"""
# A section the assembler marks both writable and executable, as hand-written code could.
WX_SECTION = '__asm__(".section .wx,\\"wx\\"\\n.byte 0x90\\n.text\\n");'


def carried_cleanup(wizard):
    found = [data for (kind, name, _), data in PeFile(wizard).resources() if kind == RT_RCDATA and name == 101]
    if len(found) != 1:
        raise AssertionError(f"{wizard} carries {len(found)} clean-up programs")
    return found[0]


class ReleaseFlags(unittest.TestCase):
    def test_both_executables_and_the_carried_copy_have_every_flag(self):
        for exe in (WIZARD, CLEANUP):
            self.assertTrue(exe.exists(), f"{exe} is missing: the suite builds the Windows tree first")
        for name, data in (("Tarnwell.exe", WIZARD.read_bytes()), ("CodexShortcutCleanup.exe", CLEANUP.read_bytes()),
                           ("the clean-up program inside Tarnwell.exe", carried_cleanup(WIZARD))):
            with self.subTest(name):
                self.assertEqual(hardening.faults(data), [])


class CheckSeesEachFault(unittest.TestCase):
    def link(self, folder, name, extra, source=""):
        c = folder / f"{name}.c"
        c.write_text(PROGRAM % source)
        exe = folder / f"{name}.exe"
        r = subprocess.run([CC, "-static", "-mwindows", str(c), "-o", str(exe), ASKED, *extra], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            raise AssertionError(f"{CC} {extra}: {r.stdout}")
        return exe.read_bytes()

    def test_each_flag_taken_away_is_the_fault_found(self):
        cases = [
            ("every flag asked for", [], "", []),
            # ld takes the high-entropy flag away with ASLR: nothing above 4 GB moves then.
            ("no ASLR", ["-Wl,--disable-dynamicbase"], "", ["no DYNAMIC_BASE", "no HIGH_ENTROPY_VA"]),
            ("no DEP", ["-Wl,--disable-nxcompat"], "", ["no NX_COMPAT"]),
            ("no high entropy", ["-Wl,--disable-high-entropy-va"], "", ["no HIGH_ENTROPY_VA"]),
            ("relocations stripped", ["-Wl,--disable-reloc-section"], "",
             ["no DYNAMIC_BASE", "no HIGH_ENTROPY_VA", "no relocations"]),
            ("a 32-bit image base", ["-Wl,--image-base=0x400000"], "", ["image base below 4 GB"]),
            ("a writable code section", [], WX_SECTION, ["writable and executable section .wx"]),
        ]
        with tempfile.TemporaryDirectory(prefix="tw-hardening-") as d:
            for i, (name, extra, source, expected) in enumerate(cases):
                with self.subTest(name):
                    self.assertEqual(hardening.faults(self.link(Path(d), f"p{i}", extra, source)), expected)


if __name__ == "__main__":
    gtest_style.main()
