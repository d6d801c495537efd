"""The template archive outside the C++ code: the generator's reproducibility, the configure-time
check of a supplied snapshot, and (Windows build) that zlib is linked in, not imported.

    template_archive_test.py ArchiveTest   host build: needs TW_SOURCE_DIR, TW_ARCHIVE, CMAKE
    template_archive_test.py ImportTest    Windows build: needs TW_OBJDUMP, TW_EXES
"""
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import gtest_style  # noqa: E402

LEVELDB = "Default/Local Storage/leveldb/"


def env(name):
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest(f"{name} is not set; run through ctest")
    return value


class ArchiveTest(unittest.TestCase):
    def setUp(self):
        self.tool = os.path.join(env("TW_SOURCE_DIR"), "assets", "template", "make_template.py")
        self.check_script = os.path.join(env("TW_SOURCE_DIR"), "assets", "template", "check_archive.cmake")
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def make_zip(self, name, entries, method=zipfile.ZIP_DEFLATED):
        with zipfile.ZipFile(self.path(name), "w", method) as zf:
            for n, data in entries:
                zf.writestr(n, data)
        return self.path(name)

    def test_generator_output_is_byte_identical_to_the_embedded_one(self):
        out = self.path("again.zip")
        subprocess.run([sys.executable, self.tool, out], check=True)
        with open(out, "rb") as a, open(env("TW_ARCHIVE"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "two runs of the generator differ")

    def test_configure_check_accepts_a_usable_snapshot_and_refuses_others(self):
        four_mib = 4 * 1024 * 1024
        corrupt = self.make_zip("corrupt.zip", [(LEVELDB + "000003.log", b"x" * four_mib)], zipfile.ZIP_STORED)
        with open(corrupt, "r+b") as f:  # flip a byte of the stored data: the checksum no longer matches
            f.seek(200)
            f.write(b"y")
        with open(self.path("text.zip"), "w") as f:
            f.write("not an archive")
        cases = [
            ("stand-in", env("TW_ARCHIVE"), None),
            ("backslash names, exactly 4 MiB", self.make_zip("ok.zip", [
                ("Default\\Local Storage\\leveldb\\000003.log", b"a" * (four_mib - 16)),
                (LEVELDB + "CURRENT", b"MANIFEST-000001\n")]), None),
            ("one byte short", self.make_zip("short.zip", [
                (LEVELDB + "000003.log", b"a" * (four_mib - 17)), (LEVELDB + "CURRENT", b"MANIFEST-000001\n")]),
             "add up to 4194303 bytes"),
            ("bulk only in a subdirectory", self.make_zip("deep.zip", [(LEVELDB + "old/000003.log", b"a" * four_mib)]),
             "add up to 0 bytes"),
            ("not a ZIP", self.path("text.zip"), "not a readable ZIP archive"),
            ("corrupt entry", corrupt, "is corrupt"),
            ("missing", self.path("missing.zip"), "is not a readable file"),
        ]
        for what, archive, problem in cases:
            with self.subTest(what):
                r = subprocess.run([env("CMAKE"), f"-DTARNWELL_TEMPLATE_ARCHIVE={archive}",
                                    f"-DPython3_EXECUTABLE={sys.executable}", "-P", self.check_script],
                                   capture_output=True, text=True)
                if problem is None:
                    self.assertEqual(r.returncode, 0, r.stderr)
                else:
                    said = " ".join(r.stderr.split())  # CMake wraps its messages
                    self.assertNotEqual(r.returncode, 0)
                    self.assertIn("TARNWELL_TEMPLATE_ARCHIVE", said)
                    self.assertIn(problem, said)


class ImportTest(unittest.TestCase):
    def test_programs_with_the_template_import_no_zlib_dll(self):
        for exe in env("TW_EXES").split(";"):
            out = subprocess.run([env("TW_OBJDUMP"), "-p", exe], capture_output=True, text=True, check=True).stdout
            dlls = [line.split(":", 1)[1].strip().lower() for line in out.splitlines() if "DLL Name:" in line]
            self.assertTrue(dlls, f"no import table read from {exe}")
            self.assertFalse([d for d in dlls if "zlib" in d or d.startswith("libz")], f"{exe} imports {dlls}")


if __name__ == "__main__":
    gtest_style.main()
