#!/usr/bin/env python3
"""gen_records.py COUNT FOLDER: writes COUNT records as a station writes them
into FOLDER/records.jsonl (and no board logs: each record names none): one every 25 s from
2026-01-01 on, over a year's boards, each board tested one to three times
in a row (a failure retested), one test in twelve failing, one run in a
thousand ended by a station fault, now and then a blank board."""

import json
import os
import random
import sys


def main() -> None:
    count, folder = int(sys.argv[1]), sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(5120)
    start = 1767225600  # 2026-01-01T00:00:00Z
    board, left = 0, 0
    with open(os.path.join(folder, "records.jsonl"), "w", encoding="utf-8") as out:
        for n in range(1, count + 1):
            if left == 0:
                board += 1
                left = rng.choice((1, 1, 1, 2, 3))
            left -= 1
            t = start + n * 25
            ms = n % 1000
            hh, mm, ss = t // 3600 % 24, t // 60 % 60, t % 60
            days = t // 86400 - 20454  # days since 2026-01-01
            month_days = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
            month = 0
            while days >= month_days[month % 12]:
                days -= month_days[month % 12]
                month += 1
            year = 2026 + month // 12
            time = f"{year:04d}-{month % 12 + 1:02d}-{days + 1:02d}T{hh:02d}:{mm:02d}:{ss:02d}.{ms:03d}+00:00"
            blank = board % 97 == 0
            serial = "" if blank else f"QDX-{board:06d}"
            verdict = "error" if n % 1000 == 0 else ("fail" if rng.random() < 1 / 12 else "pass")
            if verdict == "error":
                details = {"call": "QDX5120_DOAll", "result": -3, "bridge": None, "round": 7}
            elif verdict == "fail":
                bit = rng.randrange(32)
                details = {"rounds": 500, "failed_round": 3, "output": 0x55555555,
                           "input": 0xAAAAAAAA ^ (1 << bit), "failed_inputs": [bit]}
            else:
                details = {"rounds": 500, "failed_round": None, "output": 0xAAAAAAAA, "input": 0x55555555,
                           "failed_inputs": []}
            record = {"schema": 1, "id": f"{rng.getrandbits(128):032x}", "seq": n, "time": time, "started": time,
                      "duration_ms": 1042, "station": f"line1-st{n % 3 + 1}", "operator": f"op{n // 5000 % 7}",
                      "program": "qdx5120", "version": "1.0.0", "card": {"index": 0, "address": "0000:03:00.0"},
                      "serial": "\ufffd" if blank else serial, "serial_hex": "ff" if blank else None,
                      "name": "QDX5120", "kind": "loopback", "verdict": verdict, "details": details,
                      "log": None}
            out.write(json.dumps(record, ensure_ascii=False, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    main()
