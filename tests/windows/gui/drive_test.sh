#!/usr/bin/env bash
# The driver against a dialog program of its own (drive_fixture): what each
# step sends arrives as a user's action would (change notifications per
# typed character, Enter seen by the program's own loop, a combo item
# picked, a box answered), and every failure ends the driver with its code
# and one line naming the step.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

start_program "$QDX_GUI_RUN/fixture.log" "$QDX_FIXTURE"
fixture=$last_pid

caption=驱动测试
drive -t 10000 \
  "window @main $caption 1001" \
  "type 1001 abc" "expect-text 1002 edit:abc" "expect-text 1008 changes:3" \
  "enter 1001" "focus 1003" "expect-text 1002 enter:abc" \
  "key 1003 RETURN" "expect-text 1002 ok" \
  "key 1001 ESCAPE" "expect-text 1002 cancel" \
  "click 1003" "expect-checked 1003 1" "expect-text 1002 switch:1" \
  "click 1011" "click 1012" "expect-checks 1010 3 6" "click 1011" "expect-checks 1010 3 4" \
  "expect-items 1004 55555555 AAAAAAAA 00000000" "pick 1004 1" "expect-selected 1004 1" \
  "expect-text 1002 pick:AAAAAAAA" "expect-text 1004 AAAAAAAA" \
  "type 1004 5F" "expect-text 1002 word:5F" "expect-text 1008 changes:5" \
  "expect-enabled 1006 0" "expect-enabled 1005 1" "expect-visible 1005 1" \
  "click 1005" "expect-box 要继续吗？" "answer-box 2" "expect-text 1002 answered:2" \
  "click 1005" "expect-box ~继续" "answer-box 1" "expect-text 1002 answered:1" \
  "move 60 50" "expect-pos 60 50" \
  "click 1007" "window @child $caption 1101=" "type 1101 \"two words\"" "expect-text 1101 \"two words\"" \
  "type 1101 42" "expect-number 1101 40 50" \
  "use @main" "expect-text 1002 answered:1" \
  "use @child" "close" "expect-visible 0 0" \
  "use @main" "print 1002" >"$QDX_GUI_RUN/drive.out" ||
  fail "the driver's steps did not pass (exit $?)"
grep -qx "answered:1" "$QDX_GUI_RUN/drive.out" || fail "print gave: $(cat "$QDX_GUI_RUN/drive.out")"

# Each failure: the steps, the code and the line the driver must give.
# Short bounds: each of these waits until its bound is up.
cases=(
  "1|expect-text 1002 answered:9|expect-text 1002 answered:9): expected \"answered:9\", the text is \"answered:1\""
  "1|expect-checked 1003 0|the box is checked"
  "1|expect-checks 1010 3 1|the boxes read 00000004"
  "1|click 1006|control 1006 is disabled"
  "1|expect-items 1004 55555555|the list holds [\"55555555\" \"AAAAAAAA\" \"00000000\"]"
  "1|expect-number 1002 0 9|expected a number in 0..9, the text is \"answered:1\""
  "3|click 1999|has no control 1999"
  "3|expect-box 要继续吗？|found (no message box)"
  "3|answer-box 1|no message box owned by the window"
  "2|frobnicate 1|unknown step \"frobnicate\""
  "2|expect-checked 1003 yes|expected 0 or 1, not \"yes\""
  "2|type 1001 \"open|a quote is not closed"
)
for c in "${cases[@]}"; do
  IFS='|' read -r code step line <<<"$c"
  rc=0
  drive -t 300 "window $caption 1001" "$step" 2>"$QDX_GUI_RUN/drive.err" || rc=$?
  [ "$rc" = "$code" ] || fail "step '$step': exit $rc, not $code ($(cat "$QDX_GUI_RUN/drive.err"))"
  grep -qF -- "qdxdrive: step 2 ($step" "$QDX_GUI_RUN/drive.err" && grep -qF -- "$line" "$QDX_GUI_RUN/drive.err" ||
    fail "step '$step': the line was $(cat "$QDX_GUI_RUN/drive.err")"
done

# A window that is not there, and one step without a window.
rc=0
drive -t 300 "window 没有这个窗口" 2>"$QDX_GUI_RUN/drive.err" || rc=$?
[ "$rc" = 3 ] && grep -qF 'no visible window "没有这个窗口" with those controls after 300 ms' "$QDX_GUI_RUN/drive.err" ||
  fail "a missing window: exit $rc, $(cat "$QDX_GUI_RUN/drive.err")"
rc=0
drive -t 300 "window $caption 1001=nothing" 2>"$QDX_GUI_RUN/drive.err" || rc=$?
[ "$rc" = 3 ] || fail "a window whose control reads otherwise was taken (exit $rc)"
rc=0
drive "click 1005" 2>"$QDX_GUI_RUN/drive.err" || rc=$?
[ "$rc" = 2 ] && grep -qF "no window chosen yet" "$QDX_GUI_RUN/drive.err" || fail "no window: exit $rc"

# The same steps from a script: one a line, comments and blank lines
# skipped; a failure names its step.
script=$QDX_GUI_RUN/steps.txt
printf '%s\n' "# the fixture's main window" "window $caption 1001" "" "  type 1001 \"a b\"" \
  "expect-text 1002 \"edit:a b\"" >"$script"
drive -f "$(winpath "$script")" || fail "the script's steps (exit $?)"
printf '%s\n' "window $caption 1001" "expect-text 1002 nothing" >"$script"
rc=0
drive -t 300 -f "$(winpath "$script")" 2>"$QDX_GUI_RUN/drive.err" || rc=$?
[ "$rc" = 1 ] && grep -qF 'step 2 (expect-text 1002 nothing)' "$QDX_GUI_RUN/drive.err" ||
  fail "a failing script: exit $rc, $(cat "$QDX_GUI_RUN/drive.err")"

# The close box ends the fixture, whose exit code is 7.
drive "window $caption 1001" "close" "expect-exit" || fail "the fixture did not end"
wait_program "$fixture"
[ "$program_rc" = 7 ] || fail "the fixture ended with $program_rc, not 7"
echo "the driver's steps and failures hold"
