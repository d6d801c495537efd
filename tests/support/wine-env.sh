# Sourced by the Wine wrappers: one prefix per build tree, a virtual display when none is set.
# Usage: tw_wine_setup <build-dir>   (exports WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES, DISPLAY)
# A build with the simulated tools also gets its powershell.exe at Windows PowerShell's own place.
tw_support_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Debian's wine64 is a fixed-address program at 0x7d000000 with no preloader, and the kernel
# places its heap anywhere in the 1 GB above it. Now and then the heap covers 0x7ffe0000, where
# Wine must map the shared user data, and that Windows program never starts ("failed to map the
# shared user data: c0000018"). Without address randomization the heap follows the program
# closely; the processes Wine starts inherit the setting. Usage: tw_wine <wine arguments>
tw_wine() {
  setarch "$(uname -m)" --addr-no-randomize wine "$@"
}

tw_find_build_dir() {
  local d
  d=$(cd "$(dirname "$1")" && pwd)
  while [ "$d" != / ]; do
    [ -f "$d/CMakeCache.txt" ] && { echo "$d"; return 0; }
    d=$(dirname "$d")
  done
  return 1
}

tw_start_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  local fifo said pid num
  fifo=$(mktemp -u); mkfifo "$fifo"
  said=$(mktemp)
  # -noreset: no new keymap compiled each time the last client leaves, between two tests.
  Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>"$said" </dev/null &
  pid=$!
  if ! read -r -t 20 num <"$fifo"; then
    echo "wine-env: Xvfb did not start; it said:" >&2
    tail -n 20 "$said" >&2
    rm -f "$fifo" "$said"
    return 1
  fi
  rm -f "$fifo" "$said"
  export DISPLAY=":$num" TW_XVFB_PID=$pid
}

tw_stop_display() {
  [ -n "${TW_XVFB_PID:-}" ] && kill "$TW_XVFB_PID" 2>/dev/null
  unset TW_XVFB_PID
}

tw_wine_setup() {
  local build=$1
  export WINEPREFIX=${TW_WINEPREFIX:-$build/wineprefix}
  export WINEDEBUG=${WINEDEBUG:--all}
  # No Mono or Gecko installer prompts in a fresh prefix.
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  tw_start_display || return 1
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.tw-ready" ]; then
      mkdir -p "$WINEPREFIX"
      setarch "$(uname -m)" --addr-no-randomize wineboot -i </dev/null >"$WINEPREFIX/.tw-boot.log" 2>&1
      tw_wine regedit /S "$(winepath -w "$tw_support_dir/wine-prefix.reg")" </dev/null >>"$WINEPREFIX/.tw-boot.log" 2>&1
      wineserver -w
      touch "$WINEPREFIX/.tw-ready"
    fi
    # The elevated repair starts Windows PowerShell by its full path below System32, never through
    # PATH: the simulated one stands there too. Written as a new file and renamed, because the
    # end-to-end scenarios' prefixes hard-link the template's system32 files.
    sim="$build/simtools/bin/powershell.exe"
    dest="$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
    if [ -f "$sim" ] && ! cmp -s "$sim" "$dest"; then
      mkdir -p "$(dirname "$dest")" && cp "$sim" "$dest.tw-new" && mv -f "$dest.tw-new" "$dest"
    fi
    # A long-lived server with no inherited pipes, so that no caller waits on it for ever.
    # ... and without the lock: it outlives this call, and would hold the prefix for ever.
    wineserver -p </dev/null >/dev/null 2>&1 9>&- || true  # fails when one is already running
  ) 9>"${WINEPREFIX%/}.lock"
}
