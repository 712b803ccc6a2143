#!/usr/bin/env bash
# Makes docs/report.png: the records' report over three weeks of three
# stations' records (bench/records/gen_records.py), as headless Chromium
# shows it.  Needs a build (cmake --build --preset default) and chromium.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/records/gen_records.py" 72000 "$work/data"
"$root/build/bin/qdx5120" records report --data-dir "$work/data" --since 2026-01-01 --until 2026-01-21 \
  >"$work/report.html"
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox) # Chromium refuses root with its sandbox
chromium "${sandbox[@]}" --headless --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --hide-scrollbars --user-data-dir="$work/profile" \
  --window-size=1100,1500 --screenshot="$root/docs/report.png" "file://$work/report.html" 2>/dev/null
echo "$root/docs/report.png"
