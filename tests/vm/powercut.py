#!/usr/bin/env python3
"""A power cut on a real kernel: no verdict that the tool has told is lost.

    powercut.py <vm.sh> <work> <cut after verdict N> <runs>

Makes an ext4 image (mkfs.ext4, default features) holding the data folder
data/, boots the guest with it as its virtio disk (QEMU's write-back cache)
and runs guest/powercut.sh there: the tool's selftest on two simulated
boards, one run after the other.  QEMU gets SIGKILL the moment the N-th
verdict line reaches the host, as a station switched off right after the
operator read its verdict.  A second boot from the same image
(guest/powercut_check.sh) shows what the data folder holds after the
kernel's journal replay, and again after one more run.

Every verdict line that came out of the cut boot must have its record, in
order, in records.jsonl as the tool's reader reads it (with sequence numbers
that run on across the cut), and its line in the board's log, each a whole
line; a line the cut tore is allowed only at the end of a file, and the next
run's record and log line must each come out whole after it.  Prints one
"ok:" or "FAIL:" line per check; exit 77 (a skip) without QEMU.
"""

import json
import os
import re
import shutil
import subprocess
import sys

# The tool's verdict line for one board of `selftest`.
VERDICT_ERE = r"^card [0-9]+ \(.*\): (passed|failed)"
VERDICT = re.compile(
    r"^card (?P<card>\d+) \((?P<serial>[^)]*)\): "
    r"(?:(?P<passed>passed) \d+ rounds; (?P<pass_text>.*)|failed: (?P<fail_text>.*)), "
    r"(?:logged in (?P<log>.*)|not logged: (?P<not_logged>.*))$"
)

fails = 0


def check(what, good, detail=""):
    global fails
    if good:
        print(f"ok: {what}")
    else:
        fails += 1
        print(f"FAIL: {what}" + (f"\n  {detail}" if detail else ""))
    return good


def verdicts(text):
    """The verdict lines in a boot's output, in order, as dicts."""
    found = []
    for line in text.splitlines():
        m = VERDICT.match(line)
        if m:
            found.append(
                {
                    "line": line,
                    "card": int(m["card"]),
                    "serial": m["serial"],
                    "verdict": "pass" if m["passed"] else "fail",
                    "text": m["pass_text"] if m["passed"] else m["fail_text"],
                    "log": m["log"],
                }
            )
    return found


def sections(text, state):
    """The check boot's sections of one state ("cut" or "after"): the
    reader's records, its exit status and warnings, and each file's bytes."""
    out = {"records": None, "exit": None, "warnings": [], "files": {}, "listing": ""}
    name, body = None, []

    def close():
        if name is None:
            return
        if name == "files":
            out["listing"] = "\n".join(body)
        elif name == "records":
            try:
                out["records"] = json.loads("\n".join(body))["records"]
            except (ValueError, KeyError, TypeError):
                out["records"] = None
                out["records_text"] = "\n".join(body)
        elif name.startswith("reader exit "):
            out["exit"] = int(name.split()[-1])
            out["warnings"] = [line[len("reader: ") :] for line in body if line.startswith("reader: ")]
        elif name.startswith("bytes "):
            out["files"][name[len("bytes ") :]] = bytes.fromhex("".join(body))

    for line in text.splitlines():
        if line.startswith("== "):
            close()
            head = line[3:]
            name = head[len(state) + 1 :] if head.startswith(state + " ") else None
            body = []
        elif name is not None:
            body.append(line)
    close()
    return out


def log_lines(data):
    """A board log's lines as text (GBK), without their time stamps, and its
    torn tail: the bytes after the last line end (b"" when the file ends in
    one).  None for a line without its time stamp or its CR LF."""
    *whole, tail = data.split(b"\n")
    lines = []
    for raw in whole:
        if not raw.endswith(b"\r"):
            lines.append(None)
            continue
        text = raw[:-1].decode("gbk", errors="replace")
        lines.append(text.split(",", 1)[1] if re.match(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3},", text) else None)
    return lines, tail


def record_line(line):
    try:
        return isinstance(json.loads(line), dict)
    except ValueError:
        return False


def compare(what, told, state, earlier=None):
    """Every verdict told is in the state's records and logs.  With
    `earlier` (the state before the told verdicts), what it held stays, and
    the told verdicts come right after it."""
    check(f"{what}: the reader reads records.jsonl (exit 0)", state["exit"] == 0,
          f"exit {state['exit']}; warnings: {state['warnings']}; files:\n{state['listing']}")
    records = state["records"] or []
    keep = (earlier["records"] or []) if earlier else []
    got = [(r.get("card", {}).get("index"), r.get("serial"), r.get("verdict"), r.get("log")) for r in records]
    want = [(v["card"], v["serial"], v["verdict"], v["log"]) for v in told]
    start = len(keep) if earlier else 0
    if earlier:
        check(f"{what}: the records read before are still read, unchanged", records[: len(keep)] == keep,
              f"before: {len(keep)} records, now {len(records)}")
    missing = [f"verdict {i + 1} (\"{v['line']}\")" for i, v in enumerate(told) if i + start >= len(got) or
               got[i + start] != want[i]]
    check(f"{what}: each of the {len(told)} verdicts told has its record, in order", not missing,
          f"no record for {', '.join(missing)}\n  records read: {got}\n  files:\n{state['listing']}")
    # The reader skips no whole line that holds a record.
    raw = state["files"].get("records.jsonl", b"").split(b"\n")[:-1]
    whole = sum(1 for line in raw if record_line(line))
    check(f"{what}: the reader reads each of the {whole} whole record lines of records.jsonl", whole == len(records),
          f"{len(records)} read")
    # The station's sequence numbers, where the records carry them, run on
    # across the cut: a number lost with its record is taken again, none is
    # skipped.
    seqs = [r.get("seq") for r in records]
    if any(n is not None for n in seqs):
        check(f"{what}: the records' seq runs 1..{len(seqs)} without a gap or a repeat",
              seqs == list(range(1, len(seqs) + 1)), f"{seqs}")
    # Records after those told: after the cut at most the one verdict whose
    # line was on its way when the machine stopped; none after a whole run.
    extra = len(got) - start - len(told)
    slack = 0 if earlier else 1
    check(f"{what}: no record beyond those told" + ("" if earlier else " but the one cut short"),
          extra <= slack, f"{extra} further records: {got[start + len(told):]}")

    for serial in sorted({v["serial"] for v in told}):
        board = [v for v in told if v["serial"] == serial]
        name = os.path.basename(board[0]["log"] or "")
        data = state["files"].get(name)
        if not check(f"{what}: {serial}'s log {name} is there", data is not None, f"files:\n{state['listing']}"):
            continue
        if earlier:
            # The log as it was, a line end closing a torn line, the new lines.
            old = earlier["files"].get(name, b"")
            closed = old + (b"\r\n" if old and not old.endswith(b"\n") else b"")
            check(f"{what}: {serial}'s log keeps its bytes, a torn line closed before the new line",
                  data.startswith(closed), f"before {old!r}\n  now {data!r}")
            data = data[len(closed):]
        lines, tail = log_lines(data)
        check(f"{what}: every line of {serial}'s log is whole (time stamp, text, CR LF)",
              None not in lines and (tail == b"" or not earlier), f"{lines}, then {tail!r}")
        texts = [v["text"] for v in board]
        check(f"{what}: {serial}'s log has the line of each of its {len(texts)} verdicts told, in order",
              lines[: len(texts)] == texts and 0 <= len(lines) - len(texts) <= slack,
              f"told {texts}\n  log lines: {lines}, then {tail!r}")


def main():
    vm_sh, work, cut_after, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    if shutil.which("qemu-system-x86_64") is None:
        print("skipped: qemu-system-x86_64 is not installed (scripts/deps.sh installs qemu-system-x86)")
        return 77
    mkfs = shutil.which("mkfs.ext4") or shutil.which("mkfs.ext4", path="/usr/sbin:/sbin")
    if mkfs is None:
        print("FAIL: mkfs.ext4 is not installed (scripts/deps.sh installs e2fsprogs)")
        return 1
    image = os.path.join(work, "powercut.img")
    tree = os.path.join(work, "powercut.tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "data"))
    if os.path.exists(image):
        os.remove(image)
    made = subprocess.run([mkfs, "-q", "-F", "-t", "ext4", "-d", tree, image, "64M"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    shutil.rmtree(tree, ignore_errors=True)
    if made.returncode != 0:
        print(f"FAIL: mkfs.ext4 {image}: {made.stdout.strip()}")
        return 1

    def boot(test, *options):
        # vm.sh ends QEMU when it is told to stop (TERM) and gets TERM should
        # this script die.  Its report of the guest's output is shown without
        # the records and bytes that are compared here.
        result = subprocess.run(["setpriv", "--pdeathsig", "TERM", "--", "bash", vm_sh, "boot", work, test,
                                 "--disk", image, "--timeout", "150", *options],
                                stdout=subprocess.PIPE, text=True, errors="replace")
        shown = True
        for line in result.stdout.splitlines():
            if line.startswith("== "):
                shown = not re.match(r"^== \S+ (records$|bytes )", line)
            if shown:
                print(line)
        sys.stdout.flush()
        with open(os.path.join(work, test + ".out"), "rb") as f:
            return result.returncode, f.read().decode("utf-8", errors="replace").replace("\r", "")

    try:
        status, cut = boot("powercut", "--append", f"qdx.runs={runs}", "--cut-after", str(cut_after), VERDICT_ERE)
        if status == 77:
            return 77
        if not check(f"the machine was cut right after the verdict line {cut_after}", status == 0):
            return 1
        told = verdicts(cut)
        # The verdicts that came out before the machine stopped (the cut's
        # own, and one more should it have slipped out meanwhile).
        check(f"{len(told)} verdict lines came out, each logged", len(told) >= cut_after and
              all(v["log"] for v in told), "\n  ".join(v["line"] for v in told))

        status, after = boot("powercut_check")
        check("the boot after the cut ran its checks", status == 0, f"exit {status}")
        cut_state, after_state = sections(after, "cut"), sections(after, "after")
        compare("after the cut", told, cut_state)
        again = verdicts(after.split("== run", 1)[-1].split("== after", 1)[0])
        check("the run after the cut told both boards' verdicts", len(again) == 2, f"{again}")
        compare("a run after the cut", again, after_state, cut_state)
    finally:
        os.remove(image)
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
