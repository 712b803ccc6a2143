#!/usr/bin/env bash
# Screenshots of the dialog templates on a virtual X display (Xvfb, no window
# manager, so no title bars), one PNG per template, cut to the window:
#   tests/dialog/shots.sh <build folder> <output folder> [template...]
# Needs xvfb-run (xvfb, xauth) and ImageMagick's import and convert.
set -euo pipefail
"$(git -C "$(dirname "$0")" rev-parse --show-toplevel)/scripts/deps.sh" openbox imagemagick
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
shift 2
templates=("$@")
[ ${#templates[@]} -gt 0 ] || templates=(100 102 130 132)
for t in "${templates[@]}"; do
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$1/bin/dlg_show" "$2" & pid=$!
    sleep 2
    import -window root "$3/screen-$2.png"
    kill $pid' _ "$build" "$t" "$out"
  convert "$out/screen-$t.png" -trim +repage "$out/shot-$t.png"
  rm -f "$out/screen-$t.png"
  echo "$out/shot-$t.png"
done
