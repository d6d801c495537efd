#!/usr/bin/env python3
"""Prints the heart of each unittest failure in the given logs: the "FAIL:"/"ERROR:" line and the
last lines of its traceback (the assertion and its message), each cut short. CI shows only the
summary of a run, and a failure that happens once in ten runs must be readable from that alone."""
import re
import sys

MAX_LINES = 12
MAX_CHARS = 400

for path in sys.argv[1:]:
    text = open(path, encoding="utf-8", errors="replace").read()
    for m in re.finditer(r"^={70}\n((?:FAIL|ERROR): [^\n]*)\n-{70}\n(.*?)(?=^(?:={70}|-{70})$)", text, re.M | re.S):
        body = [l for l in m.group(2).rstrip("\n").split("\n") if l.strip()]
        # The frames above the first line that is not a frame are the same in every run.
        start = next((i for i, l in enumerate(body) if not l.startswith(("Traceback", "  "))), 0)
        print(m.group(1)[:MAX_CHARS])
        for line in body[start:start + MAX_LINES]:
            print("    " + line[:MAX_CHARS])
        if len(body) - start > MAX_LINES:
            print(f"    … {len(body) - start - MAX_LINES} more lines in {path}")
