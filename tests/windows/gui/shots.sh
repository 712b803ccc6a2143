#!/usr/bin/env bash
# Screenshots of the test program under wine: the launcher, card 0's window
# and its counter window, on the demo's simulated cards (sim/demo.ini), one
# PNG per window, cut to the window:
#   tests/windows/gui/shots.sh [<build folder> [<output folder>]]
# (default build-windows/x86_64 and docs/, as windows-launcher.png,
# windows-card.png and windows-counter.png).  Needs a build
# (scripts/windows.sh --no-test); installs ImageMagick when it is missing.
# Runs on a desktop of its own (session.sh), ended on the way out.
set -euo pipefail
root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
"$root/scripts/deps.sh" --only xvfb fonts-wqy-microhei fonts-wine imagemagick
build=$(cd "${1:-$root/build-windows/x86_64}" && pwd)
out=$(mkdir -p "${2:-$root/docs}" && cd "${2:-$root/docs}" && pwd)
here=$root/tests/windows/gui

work=$(mktemp -d "${TMPDIR:-/tmp}/qdx-shots.XXXXXX")
prefix=$root/build-windows/wine-gui
finish() {
  local rc=$?
  if [ -n "${vc:-}" ]; then kill "$vc" 2>/dev/null || true; fi
  bash "$here/session.sh" stop "$work/session" "$prefix"
  rm -rf "$work"
  exit $rc
}
trap finish EXIT
QDX_GUI_SCREEN=1920x1200 bash "$here/session.sh" start "$work/session" "$prefix"

export QDX_GUI_RUN=$work/session QDX_GUI_WORK=$work/vc QDX_BIN=$build/bin QDX_DRIVE=$build/bin/qdxdrive.exe
. "$here/lib.sh"
trap finish EXIT # lib.sh's own trap ends only the programs
setup_program "$(sed 's/^state_dir.*/state_dir = state/' "$root/sim/demo.ini")"
start_vc

# The windows side by side on the screen; card 0's outputs at 55555555 (its
# inputs, wired back, at AAAAAAAA) and its counters counting for 3 s.
drive \
  "window @launcher $caption 1157" "window @card $caption 1001=0" \
  "use @launcher" "move 10 10" "use @card" "move 10 420" "pick 1067 0" "expect-text 1072 AAAAAAAA" \
  "click 1073" "window @counter 计数器测试 1155" "move 780 10" "click 1155" "sleep 3200" \
  "use @launcher" "key 1156 0x23" "use @card" "focus 1074" ||
  fail "the windows did not come up as they should (exit $?)"

import -window root "$work/screen.png"
drive "window $caption 1157" "print-rect" "window $caption 1001=0" "print-rect" \
  "window 计数器测试 1155" "print-rect" >"$work/rects" || fail "the windows' places (exit $?)"
for name in launcher card counter; do
  read -r left top right bottom
  convert "$work/screen.png" -crop "$((right - left))x$((bottom - top))+$left+$top" +repage -strip "$out/windows-$name.png"
  echo "$out/windows-$name.png"
done <"$work/rects"
drive "window $caption 1001=0" "close" "expect-exit" || true
