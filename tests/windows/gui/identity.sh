#!/usr/bin/env bash
# A serial number and a name typed and confirmed with Enter are programmed
# into the card's EEPROM: recorded, read back by the tool once the program
# has let go of the card, and the serial number shown by the program at its
# next start.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

setup_program "[sim]
state_dir = state
[card.0]
wiring = loopback
serial = WIN0001
name = QDX5120"
start_vc

# Typed text alone writes nothing; Enter writes, silently when it works,
# and goes no further (the dialog's OK would hide the window).
drive \
  "window @card $caption 1001=0" "expect-text 1068 WIN0001" \
  "type 1068 WIN0042" "type 1076 测试板" "expect-text 1068 WIN0042" "expect-text 1076 测试板" \
  "enter 1068" "enter 1076" "expect-visible 0 1" "close" "expect-exit" ||
  fail "the identity steps (exit $?)"
wait_program "$vc"

tool serial
[ "$tool_out" = WIN0042 ] || fail "the serial number read back: exit $tool_rc, $tool_out"
tool --json name
[[ "$tool_out" == *'"测试板"'* ]] || fail "the name read back: exit $tool_rc, $tool_out"

python3 - "$prog/data/records.jsonl" <<'PY' || fail "the records"
import json, sys
records = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
got = [(r["program"], r["kind"], r["verdict"]) for r in records]
if got != [("QDX5120_VC", "serial_number", "pass"), ("QDX5120_VC", "name", "pass")]:
    sys.exit(f"records: {got}")
PY

# The next start reads the serial number from the card (the library's
# reader gives no more of a name than its leading ASCII).
start_vc
drive "window $caption 1001=0" "expect-text 1068 WIN0042" "close" "expect-exit" ||
  fail "the identity at the next start (exit $?)"
wait_program "$vc"
echo "the serial number and the name are programmed and read back"
