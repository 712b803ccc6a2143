#!/usr/bin/env bash
# The output boxes and the output word drive card 0's outputs: the input
# boxes and the input word follow through the loopback wiring, while the
# program holds the card another program is refused it, and after the
# program has let go the tool reads back what it left on the outputs.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

setup_program "[sim]
state_dir = state
[card.0]
wiring = loopback
serial = WIN0001"
start_vc

# Input k reads the complement of output k.
drive \
  "window @card $caption 1001=0" "expect-checked 1069 1" \
  "click 1040" "expect-checked 1040 1" "expect-checks 1035 32 00000020" \
  "expect-checks 1003 32 FFFFFFDF" "expect-text 1072 FFFFFFDF" \
  "click 1066" "expect-checks 1003 32 7FFFFFDF" \
  "click 1040" "expect-checks 1035 32 80000000" "expect-text 1072 7FFFFFFF" \
  "pick 1067 1" "expect-text 1067 AAAAAAAA" "expect-checks 1035 32 AAAAAAAA" "expect-checks 1003 32 55555555" \
  "type 1067 1234" "expect-checks 1035 32 00001234" \
  "type 1067 12345678" "expect-checks 1035 32 12345678" "expect-text 1072 EDCBA987" \
  "expect-text 0 $caption" ||
  fail "the output steps (exit $?)"

# The program holds the card: another program sees who.
tool list
[[ "$tool_out" == *"in use by process"*QDX5120_VC* ]] || fail "list while the program runs: $tool_out"
tool do
[ "$tool_rc" = 3 ] || fail "do while the program holds the card: exit $tool_rc, $tool_out"

drive "window $caption 1001=0" "close" "expect-exit" || fail "closing the card window (exit $?)"
wait_program "$vc"

tool do
[ "$tool_rc" = 0 ] && [ "$tool_out" = 12345678 ] || fail "the outputs read back: exit $tool_rc, $tool_out"
tool di
[ "$tool_out" = EDCBA987 ] || fail "the inputs read back: $tool_out"
echo "the outputs follow the boxes and the word, and keep what the program left"
