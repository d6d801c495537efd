#!/usr/bin/env python3
"""Adds up GoogleTest results (and the same line format from script tests) over CTest logs.

A CTest test that failed without reporting any failed case (a crash, a time-out) counts as one
failure of its own, so nothing that broke can hide in the total. A scenario that passed only when
run again (FLAKY in the end-to-end logs) counts as passed, and a line of its own before the total
says how many there were, so that a flake is never silent."""
import re
import sys

passed = failed = flaky = 0
for path in sys.argv[1:]:
    text = open(path, encoding="utf-8", errors="replace").read()
    # ctest -V puts "<test number>: " before each line of a test's output.
    ok = len(re.findall(r"^(?:\d+: )?\[       OK \] \S+", text, re.M))
    bad = len(re.findall(r"^(?:\d+: )?\[  FAILED  \] \S+ \(\d+ ms\)", text, re.M))
    broken = 0
    # A test that failed without reporting a failed case (a crash, a time-out) counts once.
    for m in re.finditer(r"^\s*\d+/\d+ Test\s+#(\d+): \S+ .*\*\*\*(Failed|Timeout|Exception|Not Run)", text, re.M):
        if not re.search(r"^" + m.group(1) + r": \[  FAILED  \] \S+ \(\d+ ms\)", text, re.M):
            broken += 1
    passed += ok
    flaky += len(re.findall(r"^\[ FLAKY +\] \S+", text, re.M))
    failed += bad + broken
if flaky:
    print(f"{flaky} flaky")
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
