#!/usr/bin/env python3
"""Prints the heart of each failure in the given logs, each cut short, since CI shows only the
summary of a run, and a failure that happens once in ten runs must be readable from that alone:
- a unittest failure: the "FAIL:"/"ERROR:" line and the last lines of its traceback;
- a GoogleTest failure in a CTest log: its "file:line: Failure" line and the lines after it, up
  to the next result line, under the name of the case that failed;
- a test program that never ran: what its Wine wrapper said ("wine-env: ...")."""
import re
import sys

MAX_LINES = 12
MAX_CHARS = 400
CTEST_PREFIX = re.compile(r"^\d+: ")
GTEST_FAILURE = re.compile(r"^\S.*:\d+: Failure$")
GTEST_FAILED = re.compile(r"^\[  FAILED  \] (\S+) \(\d+ ms\)$")
CTEST_STATUS = re.compile(r"^\s*\d+/\d+ Test +#")


def unittest_failures(path, text):
    for m in re.finditer(r"^={70}\n((?:FAIL|ERROR): [^\n]*)\n-{70}\n(.*?)(?=^(?:={70}|-{70})$)", text, re.M | re.S):
        body = [l for l in m.group(2).rstrip("\n").split("\n") if l.strip()]
        # The frames above the first line that is not a frame are the same in every run.
        start = next((i for i, l in enumerate(body) if not l.startswith(("Traceback", "  "))), 0)
        print(m.group(1)[:MAX_CHARS])
        for line in body[start:start + MAX_LINES]:
            print("    " + line[:MAX_CHARS])
        if len(body) - start > MAX_LINES:
            print(f"    … {len(body) - start - MAX_LINES} more lines in {path}")


def gtest_failures(path, text):
    """Each failure's lines are kept until the case's FAILED line names it. A wrapper's words
    ("wine-env: ...", and what it quotes after them) are printed where they end."""
    pending = []
    current = None
    wrapper = None
    for raw in text.split("\n"):
        line = CTEST_PREFIX.sub("", raw, count=1)
        ends = line.startswith("[") or not line.strip() or CTEST_STATUS.match(line)
        if wrapper and (ends or GTEST_FAILURE.match(line)):
            print_failure(path, "", [wrapper])
            wrapper = None
        if GTEST_FAILURE.match(line):
            current = [line]
            pending.append(current)
        elif line.startswith("wine-env: "):
            current = wrapper = [line]
        elif ends:
            current = None
            m = GTEST_FAILED.match(line)
            if m and pending:
                print_failure(path, m.group(1), pending)
                pending = []
        elif current is not None:
            if len(current) <= MAX_LINES:
                current.append(line)
            else:
                current.append(None)  # counted, not kept
    if wrapper:
        print_failure(path, "", [wrapper])


def print_failure(path, name, failures):
    if name:
        print(f"FAILED: {name}")
    for failure in failures:
        kept = [l for l in failure if l is not None]
        for l in kept[:MAX_LINES]:
            print(("    " if name else "") + l[:MAX_CHARS])
        if len(failure) > MAX_LINES:
            print(f"    … {len(failure) - MAX_LINES} more lines in {path}")


for path in sys.argv[1:]:
    text = open(path, encoding="utf-8", errors="replace").read()
    unittest_failures(path, text)
    gtest_failures(path, text)
