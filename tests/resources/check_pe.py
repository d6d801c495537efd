#!/usr/bin/env python3
"""Checks an executable's resources and import table:

  check_pe.py --icon assets/icon/app.ico [--violator EXE] [--optional] [--cleanup EXE|signed] FILE [...]

Every FILE must carry the two icon groups (ids 1 and 32512, the seven PNG images of app.ico),
the version record, only language 1033 and no manifest, be a GUI program, and import only
KnownDLLs (everything else is loaded at run time from System32). A FILE marked --optional that
does not exist is reported as skipped, with the reason. A FILE after --cleanup is the wizard: it
also carries the clean-up program (resource RCDATA 101), a GUI program without user32 that
imports no DLL the wizard does not; given its file, byte for byte that file. --violator names a program that imports
comctl32 directly, to show that the import check sees such an import."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import gtest_style  # noqa: E402
from pe_file import (RT_GROUP_ICON, RT_ICON, RT_MANIFEST, RT_RCDATA, RT_VERSION, PeFile, parse_group_icon,  # noqa: E402
                     parse_ico, parse_version_node, png_header)

# The DLLs Windows always loads from System32 (the KnownDLLs list), and ntdll.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll", "gdi32.dll",
    "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
    "nsi.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
    "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
VERSION_STRINGS = {
    "FileDescription": "Tarnwell",
    "FileVersion": "1.0.0.0",
    "InternalName": "Tarnwell",
    "OriginalFilename": "Tarnwell.exe",
    "ProductName": "Tarnwell",
    "ProductVersion": "1.0.0.0",
}


def make_case(path, icon_path, optional, cleanup=None):
    class ExecutableTest(unittest.TestCase):
        @classmethod
        def setUpClass(cls):
            cls.pe = PeFile(path) if os.path.exists(path) else None
            cls.res = {} if cls.pe is None else dict(cls.pe.resources())

        def setUp(self):
            if self.pe is None:
                if optional:
                    self.skipTest(f"{path} does not exist (the product is not built in this tree)")
                self.fail(f"{path} does not exist")

        def test_is_a_gui_program(self):
            self.assertEqual(self.pe.subsystem, 2, "subsystem must be Windows GUI")

        def test_imports_only_known_dlls(self):
            dlls = self.pe.imported_dlls()
            self.assertTrue(dlls, "no import table")
            self.assertEqual(foreign_imports(path), [], "imports DLLs that are not KnownDLLs")

        def test_language_1033_only_and_no_manifest(self):
            keys = list(self.res)
            # The wizard also carries the clean-up program (checked below); nothing else.
            self.assertEqual(sorted({t for t, _, _ in keys} - {RT_RCDATA}), [RT_ICON, RT_GROUP_ICON, RT_VERSION])
            self.assertEqual([(t, n) for t, n, _ in keys if t == RT_RCDATA], [(RT_RCDATA, 101)] if cleanup else [])
            self.assertFalse([k for k in keys if k[0] == RT_MANIFEST], "has a manifest")
            self.assertEqual({lang for _, _, lang in keys}, {1033})

        def test_icon_groups_hold_the_seven_png_images(self):
            with open(icon_path, "rb") as f:
                (reserved, kind, count), ico_images = parse_ico(f.read())
            self.assertEqual((reserved, kind, count), (0, 1, 7))
            expected = {w: data for w, data in ico_images}
            self.assertEqual(sorted(expected), ICON_SIZES)
            groups = {name: data for (t, name, _), data in self.res.items() if t == RT_GROUP_ICON}
            self.assertEqual(sorted(groups), [1, 32512])
            icons = {name: data for (t, name, _), data in self.res.items() if t == RT_ICON}
            for gid, data in groups.items():
                reserved, kind, entries = parse_group_icon(data)
                self.assertEqual((reserved, kind), (0, 1), f"group {gid}")
                self.assertEqual(sorted(w for w, _, _, _, _ in entries), ICON_SIZES, f"group {gid}")
                for w, h, bits, size, icon_id in entries:
                    self.assertEqual((w, bits), (h, 32), f"group {gid} image {w}")
                    image = icons.get(icon_id)
                    self.assertIsNotNone(image, f"group {gid} names missing icon {icon_id}")
                    self.assertEqual(len(image), size)
                    self.assertEqual(png_header(image), (w, w, 8, 6), f"group {gid} image {w}: not a 32-bit PNG")
                    self.assertEqual(image, expected[w], f"group {gid} image {w} differs from app.ico")

        def test_carried_cleanup_program_is_windowless_and_imports_what_the_wizard_does(self):
            if not cleanup:
                self.skipTest(f"{path} carries no clean-up program (not the wizard)")
            inner = [data for (t, n, _), data in self.res.items() if t == RT_RCDATA and n == 101]
            self.assertEqual(len(inner), 1)
            program = PeFile(data=inner[0])
            # A GUI-subsystem program gets no console; one that does not import user32 has no
            # window code of its own.
            self.assertEqual(program.subsystem, 2, "the clean-up program must be a GUI program")
            dlls = {d.lower() for d in program.imported_dlls()}
            self.assertNotIn("user32.dll", dlls)
            self.assertLessEqual(dlls, {d.lower() for d in self.pe.imported_dlls()},
                                 "the clean-up program imports a DLL the wizard does not")
            if cleanup is not True:  # the built program given: carried byte for byte (unsigned tree)
                with open(cleanup, "rb") as f:
                    self.assertEqual(inner[0], f.read())

        def test_version_record(self):
            versions = [data for (t, name, _), data in self.res.items() if t == RT_VERSION]
            self.assertEqual(len(versions), 1)
            (key, fixed, children), _ = parse_version_node(versions[0])
            self.assertEqual(key, "VS_VERSION_INFO")
            f = struct.unpack_from("<13I", fixed)
            self.assertEqual(f[0], 0xFEEF04BD)
            self.assertEqual(f[2:6], (0x00010000, 0, 0x00010000, 0), "file and product version 1.0.0.0")
            self.assertEqual(f[6:11], (0x3F, 0, 0x40004, 1, 0), "flags mask, flags, OS, type, subtype")
            blocks = {k: kids for k, _, kids in children}
            self.assertEqual(sorted(blocks), ["StringFileInfo", "VarFileInfo"])
            tables = blocks["StringFileInfo"]
            self.assertEqual([k for k, _, _ in tables], ["080404B0"])
            self.assertEqual({k: v for k, v, _ in tables[0][2]}, VERSION_STRINGS)
            self.assertEqual(len(tables[0][2]), len(VERSION_STRINGS), "no other strings")
            var = blocks["VarFileInfo"]
            self.assertEqual([k for k, _, _ in var], ["Translation"])
            self.assertEqual(struct.unpack("<HH", var[0][1]), (0x0804, 0x04B0))

    ExecutableTest.__name__ = ExecutableTest.__qualname__ = (
        "Executable_" + "".join(c if c.isalnum() else "_" for c in os.path.basename(path)))
    return ExecutableTest


def foreign_imports(path):
    return sorted({d for d in PeFile(path).imported_dlls() if d.lower() not in KNOWN_DLLS})


def make_self_test(violator):
    class CheckerSelfTest(unittest.TestCase):
        def test_sees_a_directly_imported_comctl32(self):
            self.assertEqual([d.lower() for d in foreign_imports(violator)], ["comctl32.dll"])

    return CheckerSelfTest


def main():
    args = sys.argv[1:]
    icon, files, optional, cleanup = None, [], False, None
    while args:
        a = args.pop(0)
        if a == "--icon":
            icon = args.pop(0)
        elif a == "--cleanup":  # the next FILE is the wizard and carries this program (or "signed")
            cleanup = args.pop(0)
        elif a == "--violator":
            globals()["CheckerSelfTest"] = make_self_test(args.pop(0))
        elif a == "--optional":
            optional = True
        else:
            files.append((a, optional, True if cleanup == "signed" else cleanup))
            optional, cleanup = False, None
    if not icon or not files:
        print(__doc__)
        sys.exit(2)
    for path, opt, carried in files:
        case = make_case(path, icon, opt, carried)
        globals()[case.__name__] = case
    sys.argv = sys.argv[:1]
    gtest_style.main()


if __name__ == "__main__":
    main()
