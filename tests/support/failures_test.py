#!/usr/bin/env python3
"""What the summary prints of a failure: enough to know which assertion failed and why."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import gtest_style

FAILURES = Path(__file__).resolve().parent / "failures.py"

# A CTest log (-V) with one case that failed twice over, one that passed, GoogleTest's closing
# list, and a program whose wrapper could not start its display.
CTEST_LOG = """12: [ RUN      ] RunProcess.Deadline
12: tests/host/runner_test.cpp:87: Failure
12: Expected equality of these values:
12:   r.output
12:     Which is: ""
12:   "partial"
12: tests/host/runner_test.cpp:90: Failure
12: Expected: (took) < (seconds(40)), actual: 41s vs 40s
12: [  FAILED  ] RunProcess.Deadline (1531 ms)
12: [ RUN      ] RunProcess.Other
12: [       OK ] RunProcess.Other (3 ms)
12: [  FAILED  ] 1 test, listed below:
12: [  FAILED  ] RunProcess.Deadline
 9/27 Test #12: host_runner_test .................***Failed   24.00 sec
13: wine-env: Xvfb did not start; it said:
13: XKB: Failed to compile keymap
13: (EE) Failed to activate virtual core keyboard: 2
10/27 Test #13: host_operations_test .............***Failed   20.00 sec
"""

UNITTEST_LOG = """======================================================================
FAIL: test_x (test_mod.Case.test_x)
----------------------------------------------------------------------
Traceback (most recent call last):
  File "test_mod.py", line 3, in test_x
    self.assertEqual(1, 2)
AssertionError: 1 != 2

----------------------------------------------------------------------
"""


class Failures(unittest.TestCase):
    def failures(self, text):
        with tempfile.TemporaryDirectory() as d:
            p = Path(d) / "run.log"
            p.write_text(text, encoding="utf-8")
            return subprocess.run([sys.executable, str(FAILURES), str(p)], capture_output=True, text=True,
                                  check=True).stdout.splitlines()

    def test_gtest_failures_under_their_case(self):
        self.assertEqual(self.failures(CTEST_LOG), [
            "FAILED: RunProcess.Deadline",
            "    tests/host/runner_test.cpp:87: Failure",
            "    Expected equality of these values:",
            "      r.output",
            '        Which is: ""',
            '      "partial"',
            "    tests/host/runner_test.cpp:90: Failure",
            "    Expected: (took) < (seconds(40)), actual: 41s vs 40s",
            "wine-env: Xvfb did not start; it said:",
            "XKB: Failed to compile keymap",
            "(EE) Failed to activate virtual core keyboard: 2",
        ])

    def test_a_long_failure_is_cut(self):
        long = "1: a.cpp:1: Failure\n" + "".join(f"1: line {i}\n" for i in range(40)) + "1: [  FAILED  ] S.t (1 ms)\n"
        out = self.failures(long)
        self.assertEqual(out[0], "FAILED: S.t")
        self.assertEqual(len(out), 1 + 12 + 1)
        self.assertEqual(out[-1], f"    … 29 more lines in {out[-1].split(' in ', 1)[1]}")

    def test_unittest_failure(self):
        self.assertEqual(self.failures(UNITTEST_LOG), [
            "FAIL: test_x (test_mod.Case.test_x)", "    AssertionError: 1 != 2"])


if __name__ == "__main__":
    gtest_style.main()
