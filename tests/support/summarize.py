#!/usr/bin/env python3
"""Adds up GoogleTest results (and the same line format from script tests) over CTest logs.

A CTest test that failed without reporting any failed case (a crash, a time-out) counts as one
failure of its own, so nothing that broke can hide in the total."""
import re
import sys

passed = failed = 0
for path in sys.argv[1:]:
    text = open(path, encoding="utf-8", errors="replace").read()
    ok = len(re.findall(r"^\[       OK \] \S+", text, re.M))
    bad = len(re.findall(r"^\[  FAILED  \] \S+ \(\d+ ms\)", text, re.M))
    broken = 0
    for block in re.split(r"^\s*Start\s+\d+: ", text, flags=re.M)[1:]:
        if re.search(r"\*\*\*(Failed|Timeout|Exception)|\*\*\*Not Run|Not Run", block) and not re.search(
            r"^\[  FAILED  \] \S+ \(\d+ ms\)", block, re.M):
            broken += 1
    passed += ok
    failed += bad + broken
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
