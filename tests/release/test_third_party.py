#!/usr/bin/env python3
"""scripts/third-party on small hand-made link records: what it takes from a map file and the
compiler's dependency files, and every way it refuses rather than leave a component out.
No build needed; the Debian packages it names are the ones this machine has installed.
"""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import gtest_style  # noqa: E402

TOOL = ROOT / "scripts" / "third-party"
MINGW_ZLIB = "/usr/x86_64-w64-mingw32/lib/libz.a"  # libz-mingw-w64-dev
HOST_ZLIB = "/usr/lib/x86_64-linux-gnu/libz.a"      # zlib1g-dev: never meant for the wizard
TOML = "/usr/include/toml++/toml.h"                 # libtomlplusplus-dev


def map_text(members):
    """A linker map file with these (archive, member) pairs pulled in."""
    lines = ["Archive member included to satisfy reference by file (symbol)", ""]
    for archive, member in members:
        lines += [f"{archive}({member})", "                              main.o (f)"]
    return "\n".join(lines) + "\n\nDiscarded input sections\n\nLinker script and memory map\n\nLOAD main.o\n"


class ThirdParty(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="tw-third-party-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.dir)])
        # One object of ours in CMake's layout, compiled with toml++'s header.
        obj = self.dir / "config" / "CMakeFiles" / "tw_config.dir"
        obj.mkdir(parents=True)
        (obj / "toml_check.cpp.obj.d").write_text(
            f"config/CMakeFiles/tw_config.dir/toml_check.cpp.obj: \\\n {ROOT}/src/config/toml_check.cpp \\\n {TOML}\n")
        self.ours = ("config/libtw_config.a", "toml_check.cpp.obj")

    def notices(self, members):
        m = self.dir / "app.map"
        m.write_text(map_text(members))
        out = self.dir / "notices.txt"
        r = subprocess.run([sys.executable, str(TOOL), "notices", str(out), str(m)], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return r, (out.read_text() if out.exists() else "")

    def test_archives_and_headers_lead_to_their_packages_and_licences(self):
        r, text = self.notices([(MINGW_ZLIB, "inflate.o"), self.ours])
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("libz-mingw-w64 (Debian source package", text)
        self.assertRegex(text, r"libz-mingw-w64-dev \S+: linked from libz\.a\n")
        self.assertIn("Licence: Zlib", text)
        self.assertRegex(text, r"libtomlplusplus-dev \S+: compiled in from its headers\n")
        self.assertIn("Licence: MIT", text)
        self.assertIn("Permission is hereby granted, free of charge", text)  # toml++'s copyright file
        self.assertNotRegex(text, r"(?m)^mingw-w64 \(Debian source package", "a package nothing was taken from")

    def test_refuses_rather_than_leave_a_component_out(self):
        stray = self.dir / "libstray.a"
        stray.write_bytes(b"!<arch>\n")
        cases = [
            ("a package without a licence expression", [(HOST_ZLIB, "inflate.o")],
             "no licence expression for Debian source package zlib (zlib1g-dev)"),
            ("a file no package installed", [(str(stray), "x.o")], f"no Debian package installed: {stray}"),
            ("an object of ours without a dependency file", [("ui/libtw_ui.a", "box.cpp.obj")],
             "no dependency file for ui/libtw_ui.a(box.cpp.obj)"),
        ]
        for name, members, message in cases:
            with self.subTest(name):
                r, text = self.notices(members)
                self.assertNotEqual(r.returncode, 0, text[:500])
                self.assertIn(message, r.stdout)
                self.assertEqual(text, "", "nothing is written")

    def test_a_build_tree_outside_the_checkout_is_ours_and_nothing_beside_it(self):
        # The build tree here is the temporary folder, outside the checkout: its generated sources
        # and headers are the project's own; a header in a folder beside it is not.
        self.assertFalse(self.dir.resolve().is_relative_to(ROOT.resolve()))
        (self.dir / "CMakeCache.txt").write_text("# a CMake build tree\n")
        beside = Path(tempfile.mkdtemp(prefix="tw-third-party-beside-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(beside)])
        generated = [self.dir / "generated" / "base" / "settings.h", self.dir / "assets" / "embedded_skill.cpp"]
        for f in generated + [beside / "stray.h"]:
            f.parent.mkdir(parents=True, exist_ok=True)
            f.write_text("// made by the build\n")
        obj = self.dir / "assets" / "CMakeFiles" / "tw_assets_skill.dir"
        obj.mkdir(parents=True)
        cases = [
            ("generated files only", generated, None),
            ("and a header beside the tree", generated + [beside / "stray.h"],
             f"no Debian package installed: {beside / 'stray.h'}"),
        ]
        for name, inputs, refusal in cases:
            with self.subTest(name):
                (obj / "embedded_skill.cpp.obj.d").write_text(
                    "assets/CMakeFiles/tw_assets_skill.dir/embedded_skill.cpp.obj: \\\n "
                    + " \\\n ".join(str(f) for f in inputs) + f" \\\n {TOML}\n")
                r, text = self.notices([("assets/libtw_assets_skill.a", "embedded_skill.cpp.obj")])
                if refusal is None:
                    self.assertEqual(r.returncode, 0, r.stdout)
                    self.assertRegex(text, r"libtomlplusplus-dev \S+: compiled in from its headers\n")
                else:
                    self.assertNotEqual(r.returncode, 0, text[:500])
                    self.assertIn(refusal, r.stdout)

    def test_refuses_what_is_not_a_map_file(self):
        m = self.dir / "not.map"
        m.write_text("hello\n")
        r = subprocess.run([sys.executable, str(TOOL), "notices", str(self.dir / "out.txt"), str(m)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("is not a linker map file", r.stdout)


if __name__ == "__main__":
    gtest_style.main()
