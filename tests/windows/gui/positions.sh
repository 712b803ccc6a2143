#!/usr/bin/env bash
# The window positions: saved in config.txt when the last card window
# closes the program, and restored at the next start (the launcher's, and
# card 0's window at the card window's place); a place left of the screen
# is written with its minus sign.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

setup_program "[sim]
state_dir = state
[card.0]
wiring = loopback
serial = WIN0001"
start_vc
drive \
  "window @launcher $caption 1157" "window @card $caption 1001=0" \
  "use @launcher" "move -20 40" "expect-pos -20 40" "use @card" "move 330 210" \
  "close" "expect-exit" || fail "moving the windows (exit $?)"
wait_program "$vc"

python3 - "$prog/config.txt" <<'PY' || fail "config.txt: $(cat "$prog/config.txt")"
import configparser, sys
ini = configparser.ConfigParser()
ini.read(sys.argv[1])
got = {s: dict(ini[s]) for s in ini.sections()}
if got != {"infoDlg": {"top": "40", "left": "-20"}, "_qdx5120testDlg": {"top": "210", "left": "330"}}:
    sys.exit(f"config.txt holds {got}")
PY

start_vc
drive \
  "window @launcher $caption 1157" "window @card $caption 1001=0" \
  "expect-pos 330 210" "use @launcher" "expect-pos -20 40" "use @card" "close" "expect-exit" ||
  fail "the positions at the next start (exit $?)"
wait_program "$vc"
echo "the window positions are kept in config.txt"
