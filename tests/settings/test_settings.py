#!/usr/bin/env python3
"""The publisher setting's form check: cmake/settings.cmake configured in a scratch project with
each value, which must be accepted or stop the configure step with the form it expects."""
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import gtest_style  # noqa: E402

SOURCE = Path(os.environ.get("TW_SOURCE_DIR", Path(__file__).resolve().parents[2]))
CMAKE = os.environ.get("TW_CMAKE", "cmake")


def configure(publisher):
    with tempfile.TemporaryDirectory() as tmp:
        (Path(tmp) / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.21)\nproject(check NONE)\n"
            f'include("{SOURCE / "cmake" / "settings.cmake"}")\n'
            'message(STATUS "publisher=[${TARNWELL_PUBLISHER}]")\n', encoding="utf-8")
        r = subprocess.run([CMAKE, "-S", tmp, "-B", tmp + "/b", "-DTARNWELL_PUBLISHER=" + publisher],
                           capture_output=True, text=True, encoding="utf-8", errors="replace")
        return r.returncode, r.stdout + r.stderr


class PublisherSetting(unittest.TestCase):
    def test_forms(self):
        # (value given, value the build gets, or None when the configure step must stop). CMake
        # itself drops a blank at the end of a -D value.
        rows = [("Quillmarsh", "Quillmarsh"), ("中转站 Studio Ltd.", "中转站 Studio Ltd."), ("x" * 64, "x" * 64),
                ("trailing ", "trailing"),
                ("", None), ("x" * 65, None), ('Say "hi"', None), ("back\\slash", None), (" leading", None),
                ("tab\there", None), ("line\nbreak", None)]
        for value, taken in rows:
            with self.subTest(value=value):
                rc, out = configure(value)
                if taken is not None:
                    self.assertEqual(rc, 0, out)
                    self.assertIn(f"publisher=[{taken}]", out)
                else:
                    self.assertNotEqual(rc, 0, out)
                    said = " ".join(out.split())  # CMake wraps long messages
                    self.assertIn("TARNWELL_PUBLISHER = ", said)
                    self.assertIn("is malformed", said)

if __name__ == "__main__":
    gtest_style.main()
