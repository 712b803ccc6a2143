#!/usr/bin/env bash
# The launcher lists the simulated cards and opens card 0's window by
# itself; "打开" opens another card's window; closing a card window hides
# it, and closing the last one ends the program.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

setup_program "[sim]
state_dir = state
[card.0]
device_id = 0x5120E6B1
sub_device_id = 0x00000001
io_base = 0xE000
wiring = loopback
serial = WIN0001
name = QDX5120
[card.1]
device_id = 0x5120E6B1
sub_device_id = 0x00000002
io_base = 0xDF00
wiring = open
serial = WIN0002"
start_vc

drive \
  "window @launcher $caption 1157" \
  "expect-text 1156 \"~Card NO:0,Device ID:5120E6B1, Sub DeviceID:1\"" \
  "expect-text 1156 \"~Card NO:1,Device ID:5120E6B1, Sub DeviceID:2\"" \
  "expect-items 1157 0 1" "expect-selected 1157 0" "expect-enabled 1165 0" \
  "window @card0 $caption 1001=0" \
  "expect-text 1000 E000" "expect-text 1068 WIN0001" "expect-text 1076 QDX5120" \
  "expect-text 1077 500" "expect-text 1067 00000000" \
  "expect-text 1003 DI0" "expect-text 1034 DI31" "expect-text 1035 DO0" "expect-text 1066 DO31" \
  "expect-checked 1069 1" "expect-enabled 1003 0" \
  "use @launcher" "pick 1157 1" "expect-enabled 1165 1" "click 1165" "expect-enabled 1165 0" \
  "window @card1 $caption 1001=1" "expect-text 1000 DF00" "expect-text 1068 WIN0002" \
  "use @card1" "close" "expect-visible 0 0" \
  "use @launcher" "expect-visible 0 1" "expect-enabled 1165 1" \
  "pick 1157 1" "expect-enabled 1165 1" "pick 1157 0" "expect-enabled 1165 0" \
  "use @card0" "close" "expect-exit" ||
  fail "the launcher's steps (exit $?)"
wait_program "$vc"
# Closing the last card window saved the positions of both windows.
grep -q '^\[infoDlg\]' "$prog/config.txt" && grep -q '^\[_qdx5120testDlg\]' "$prog/config.txt" ||
  fail "config.txt: $(cat "$prog/config.txt" 2>&1)"
echo "the launcher lists both cards and opens their windows"
