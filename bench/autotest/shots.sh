#!/usr/bin/env bash
# Screenshots of the automatic test on the demo cards of sim/demo.ini, on a
# virtual X display with a window manager (so that the caption shows):
#   bench/autotest/shots.sh <build folder> <output folder>
#   autotest-running.png  the countdown caption during a long run
#   autotest-done.png     the completion box after a run of 500 rounds
# Needs xvfb-run (xvfb, xauth), openbox and ImageMagick's import and convert.
set -euo pipefail
"$(git -C "$(dirname "$0")" rev-parse --show-toplevel)/scripts/deps.sh" openbox imagemagick
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
export CH365_SIM_CONFIG="$root/sim/demo.ini"

shoot() { # <rounds> <seconds before the shot> <file>
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    openbox & wm=$!
    sleep 1
    "$1/bin/autotest_show" "$2" 1500 & pid=$!
    sleep "$3"
    import -window root "$4.full.png"
    kill $pid $wm' _ "$build" "$1" "$2" "$out/$3"
  convert "$out/$3.full.png" -trim +repage "$out/$3"
  rm -f "$out/$3.full.png"
  echo "$out/$3"
}

shoot 100000 4 autotest-running.png
shoot 500 4 autotest-done.png
