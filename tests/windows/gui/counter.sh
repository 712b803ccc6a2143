#!/usr/bin/env bash
# The counter window: "计数器测试" shows it, "启动" starts the sixteen
# counters on the card's 1 kHz clock and the read-back shows them counting,
# "停止" stops them and the last values stay; the close box only hides it.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

setup_program "[sim]
state_dir = state
[card.0]
wiring = loopback
serial = WIN0001"
start_vc

drive \
  "window @card $caption 1001=0" "click 1073" "window @counter 计数器测试 1155" \
  "expect-text 1107 65535" "expect-checked 1123 1" "expect-selected 1166 0" "expect-checked 1164 1" \
  "click 1155" "expect-number 1075 1 65535" "expect-number 1090 1 65535" ||
  fail "starting the counters (exit $?)"
# The counts go on from one read-back to the next.
first=$(drive "window 计数器测试 1155" "print 1075")
drive "window 计数器测试 1155" "sleep 2100" || fail "the counter window has gone"
second=$(drive "window 计数器测试 1155" "print 1075")
[ "$second" -gt "$first" ] || fail "counter 0 read $first, then $second"

drive \
  "window @counter 计数器测试 1155" "click 1074" "sleep 1500" \
  "print 1075" "sleep 1500" "print 1075" "close" "expect-visible 0 0" \
  "window @card $caption 1001=0" "click 1073" "window 计数器测试 1155" "expect-visible 0 1" \
  "use @card" "close" "expect-exit" >"$QDX_GUI_WORK/stopped.out" || fail "stopping the counters (exit $?)"
wait_program "$vc"
mapfile -t stopped <"$QDX_GUI_WORK/stopped.out"
[ "${stopped[0]}" = "${stopped[1]}" ] && [ "${stopped[0]}" -ge "$second" ] ||
  fail "after 停止 the count changed: ${stopped[*]} (before: $second)"
echo "the counters count, stop, and the window hides and shows again"
