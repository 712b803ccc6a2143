#!/usr/bin/env bash
# The automatic test on two boards: card 0 on the loopback fixture passes,
# card 1, whose input 2 is stuck low, fails in its second round.  Each
# verdict's box holds back its card window, and while it is up the board's
# log line (GBK, CR LF) and its record in records.jsonl are already written.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

setup_program "[sim]
state_dir = state
[card.0]
wiring = loopback
serial = WIN0001
name = QDX5120
[card.1]
wiring = loopback
serial = WIN0002
stuck_low = 0x4"
start_vc

pass_line=IO自动测试通过
fail_line=IO自动测试剩余次数:19,输出AAAAAAAA，输入55555551

# check_written N: the first N verdicts are in the logs and the records, in
# order: a pass for card 0, a fail at input 2 in round 2 for card 1.
check_written() {
  python3 - "$prog/data" "$1" "$pass_line" "$fail_line" <<'PY'
import json, pathlib, re, sys
data, count, pass_line, fail_line = pathlib.Path(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
stamp = rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3},"
for name, text in [("WIN0001.txt", pass_line), ("WIN0002.txt", fail_line)][:count]:
    raw = (data / name).read_bytes()
    if not re.fullmatch(stamp + re.escape(text.encode("gbk")) + rb"\r\n", raw):
        sys.exit(f"{name}: {raw!r}")
records = [json.loads(line) for line in open(data / "records.jsonl", encoding="utf-8")]
got = [(r["program"], r["kind"], r["card"]["index"], r["serial"], r["verdict"], r["details"]["rounds"],
        r["details"]["failed_inputs"], r["details"]["failed_round"], r["seq"]) for r in records]
want = [("QDX5120_VC", "loopback", 0, "WIN0001", "pass", 20, [], None, 1),
        ("QDX5120_VC", "loopback", 1, "WIN0002", "fail", 20, [2], 2, 2)][:count]
if got != want:
    sys.exit(f"records: {got}")
PY
}

drive \
  "window @launcher $caption 1157" "window @card0 $caption 1001=0" \
  "type 1077 20" "click 1078" "expect-checked 1069 0" \
  "expect-box 自动测试完成！" "expect-enabled 0 0" "expect-text 0 IO自动测试剩余次数:0" ||
  fail "the passing run (exit $?)"
check_written 1 || fail "the pass was not written before its box"
drive "window ~IO自动测试 1001=0" "answer-box 1" "expect-enabled 0 1" "expect-checked 1078 0" \
  "expect-checks 1035 32 AAAAAAAA" || fail "after the pass (exit $?)"

drive \
  "window @launcher $caption 1157" "pick 1157 1" "click 1165" "window @card1 $caption 1001=1" \
  "type 1077 20" "click 1078" "expect-box $fail_line" "expect-enabled 0 0" ||
  fail "the failing run (exit $?)"
check_written 2 || fail "the failure was not written before its box"
drive "window ~IO自动测试 1001=1" "answer-box 1" \
  "expect-text 0 IO自动测试剩余次数:18" "expect-checked 1078 0" "expect-text 1072 55555551" \
  "close" "window ~IO自动测试 1001=0" "close" "expect-exit" ||
  fail "after the failure (exit $?)"
wait_program "$vc"
check_written 2 || fail "the logs and records at the end"
echo "a passing and a failing board give their boxes, log lines and records"
