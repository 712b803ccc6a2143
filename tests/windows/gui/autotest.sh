#!/usr/bin/env bash
# The automatic test on two boards: card 0 on the loopback fixture passes,
# card 1, whose input 2 is stuck low, fails in its second round.  Each
# verdict's box comes after its line in the board's log (GBK, CR LF) and its
# record in records.jsonl.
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

drive \
  "window @launcher $caption 1157" "window @card0 $caption 1001=0" \
  "type 1077 20" "click 1078" "expect-checked 1069 0" \
  "expect-box 自动测试完成！" "expect-text 0 IO自动测试剩余次数:0" "answer-box 1" \
  "expect-checked 1078 0" "expect-checks 1035 32 AAAAAAAA" \
  "use @launcher" "pick 1157 1" "click 1165" "window @card1 $caption 1001=1" \
  "type 1077 20" "click 1078" \
  "expect-box IO自动测试剩余次数:19,输出AAAAAAAA，输入55555551" "answer-box 1" \
  "expect-text 0 IO自动测试剩余次数:18" "expect-checked 1078 0" "expect-text 1072 55555551" \
  "close" "use @card0" "close" "expect-exit" ||
  fail "the automatic test's steps (exit $?)"
wait_program "$vc"

# The logs: one GBK line each, its time stamp, CR LF.
python3 - "$prog/data" <<'PY' || fail "the board logs"
import pathlib, re, sys
data = pathlib.Path(sys.argv[1])
stamp = rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3},"
for name, text in [("WIN0001.txt", "IO自动测试通过"),
                   ("WIN0002.txt", "IO自动测试剩余次数:19,输出AAAAAAAA，输入55555551")]:
    raw = (data / name).read_bytes()
    if not re.fullmatch(stamp + re.escape(text.encode("gbk")) + rb"\r\n", raw):
        sys.exit(f"{name}: {raw!r}")
PY

# The records: a pass for card 0, a fail at input 2 for card 1, in order.
python3 - "$prog/data/records.jsonl" <<'PY' || fail "the records"
import json, sys
records = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
got = [(r["program"], r["kind"], r["card"]["index"], r["serial"], r["verdict"], r["details"]["rounds"],
        r["details"]["failed_inputs"], r["details"]["failed_round"]) for r in records]
want = [("QDX5120_VC", "loopback", 0, "WIN0001", "pass", 20, [], None),
        ("QDX5120_VC", "loopback", 1, "WIN0002", "fail", 20, [2], 2)]
if got != want:
    sys.exit(f"records: {got}")
if [r["seq"] for r in records] != [1, 2]:
    sys.exit(f"seq: {[r['seq'] for r in records]}")
PY
echo "a passing and a failing board give their boxes, log lines and records"
