#!/usr/bin/env bash
# Saves the whole (virtual) display as a PNG: screenshot.sh OUT.png   (uses $DISPLAY)
set -eu
[ $# -eq 1 ] || { echo "usage: screenshot.sh OUT.png" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "screenshot.sh: DISPLAY is not set" >&2; exit 1; }
import -window root "$1"
