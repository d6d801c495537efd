#!/usr/bin/env python3
"""The summary over the logs of a run: its closing line, and the flaky count before it."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import gtest_style

SUMMARIZE = Path(__file__).resolve().parent / "summarize.py"

# One shard that passed a scenario only on its second run, one that failed twice, and a CTest log
# with a test that crashed before reporting a case.
E2E_FLAKY = """[       OK ] E2E.test_a (10 ms)
[ FIRST-FAILED ] E2E.test_b (20 ms)
[ RUN AGAIN ] E2E.test_b: failed once; run once more
[       OK ] E2E.test_b (30 ms)
[ FLAKY    ] test_e2e.E2E.test_b: failed once, passed when run again
"""
E2E_FAILED = """[ FIRST-FAILED ] E2E.test_c (20 ms)
[ RUN AGAIN ] E2E.test_c: failed once; run once more
[  FAILED  ] E2E.test_c (20 ms)
"""
CTEST_CRASH = """1: [       OK ] Suite.one (0 ms)
2/2 Test  #2: crashing .........................***Exception: SegFault  0.10 sec
"""


class Summary(unittest.TestCase):
    def summarize(self, *logs):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for i, text in enumerate(logs):
                p = Path(d) / f"{i}.log"
                p.write_text(text, encoding="utf-8")
                paths.append(str(p))
            r = subprocess.run([sys.executable, str(SUMMARIZE), *paths], capture_output=True, text=True)
        return r.returncode, r.stdout.splitlines()

    def test_rows(self):
        rows = [((E2E_FLAKY,), 0, ["1 flaky", "2 passed, 0 failed"]),
                ((E2E_FLAKY, E2E_FAILED, CTEST_CRASH), 1, ["1 flaky", "3 passed, 2 failed"]),
                ((E2E_FAILED,), 1, ["0 passed, 1 failed"]),
                ((CTEST_CRASH,), 1, ["1 passed, 1 failed"])]
        for logs, code, lines in rows:
            with self.subTest(lines=lines):
                self.assertEqual(self.summarize(*logs), (code, lines))


if __name__ == "__main__":
    gtest_style.main()
