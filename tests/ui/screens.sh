#!/usr/bin/env bash
# A screenshot of every dialog kind under Wine, for people to look at:
#   tests/ui/screens.sh [BUILD_DIR]        (default build/windows; writes build/screens/*.png)
# Uses $DISPLAY, or a virtual display of its own when none is set.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
out=$root/build/screens
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.json

cmake --build "$build" --target ui_gallery robot -j2 >/dev/null
source "$root/tests/support/wine-env.sh"
tw_wine_setup "$build"
# Wine turns command-line arguments into UTF-16 through the Unix locale.
export LC_ALL=C.UTF-8

step() { echo "screens: $*"; }
robot() {  # never read a wine call through a pipe: its server would keep the pipe open
  wine "$build/tests/support/robot/robot.exe" "$@" >"$out/.robot" 2>&1 </dev/null || { cat "$out/.robot" >&2; return 1; }
}
shot() {  # shot NAME TITLE [robot wait options]
  local name=$1 title=$2; shift 2
  robot wait --title "$title" --timeout-ms 60000 "$@"
  cp "$out/.robot" "$out/$name.json"
  "$root/tests/support/screenshot.sh" "$out/$name.png"
  step "$name.png"
}

wine "$build/tests/ui/ui_gallery.exe" >"$out/.gallery" 2>&1 </dev/null &
gallery=$!
trap 'kill $gallery 2>/dev/null || true; [ -n "${TW_XVFB_PID:-}" ] && { wineserver -k; tw_stop_display; }' EXIT

shot question "Tarnwell 询问"
robot click --title "Tarnwell 询问" --button "已关闭，继续"
shot information "Tarnwell 信息"
robot click --title "Tarnwell 信息" --button "完成并启动"
shot error "Tarnwell 错误"
robot key --title "Tarnwell 错误" --enter
shot long-token "Tarnwell 长内容"
robot click --title "Tarnwell 长内容" --button "仍然继续"
robot type --title "Tarnwell 密钥" --text "qm-0123456789abcdef"
shot entry "Tarnwell 密钥"
robot click --title "Tarnwell 密钥" --button OK
shot progress "Tarnwell 下载"
robot close --title "Tarnwell 下载"
shot progress-done "Tarnwell 下载完成"
robot click --title "Tarnwell 下载完成" --button OK
shot progress-dots "Tarnwell 检测" --contains "..."
robot gone --title "Tarnwell 检测" --timeout-ms 60000
wait $gallery
rm -f "$out/.robot"
step "done: $out"
