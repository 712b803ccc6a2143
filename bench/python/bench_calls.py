#!/usr/bin/env python3
"""Per-call cost of an open card's operations, run by hand:

    bench/python/bench_calls.py [--runs N] [--calls N] [--package DIR]

On one simulated card (a configuration of its own, no state folder), times
alternately, in rounds of --calls calls each:

    bare      the library function through the package's own ctypes
              prototype, with the handle and a result word made beforehand:
              DIAll(handle, byref(word)); word.value
    inputs    card.inputs
    outputs=  card.outputs = word
    read32    card.read32(0x40)

and prints the medians per call and each one's ratio to the bare call.
The card library of this checkout (build/bin) serves them.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

PACKAGE_DIR = Path(__file__).resolve().parents[2] / "python"


def per_call(body, calls: int) -> float:
    """Seconds per call of one round of body(calls)."""
    start = time.perf_counter()
    body(calls)
    return (time.perf_counter() - start) / calls


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=31, help="rounds of each (default 31)")
    parser.add_argument("--calls", type=int, default=20000, help="calls per round (default 20000)")
    parser.add_argument("--package", default=str(PACKAGE_DIR),
                        help="folder that holds the package qdx5120 (default: python/ of this checkout)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        config = os.path.join(folder, "card.ini")
        with open(config, "w", encoding="ascii") as f:
            f.write("[card.0]\nserial = BENCH1\n")
        os.environ["CH365_SIM_CONFIG"] = config
        sys.path.insert(0, args.package)
        import ctypes

        import qdx5120
        from qdx5120 import _native

        lib = _native.load()
        card = qdx5120.open(0)
        handle = lib.QDX5120_OpenDevice(0)
        word = ctypes.c_uint32()
        ref = ctypes.byref(word)
        function = lib.QDX5120_DIAll

        def bare(n: int) -> None:
            for _ in range(n):
                function(handle, ref)
                word.value  # noqa: B018 - the read is what the property does too

        def inputs(n: int) -> None:
            for _ in range(n):
                card.inputs  # noqa: B018

        def outputs(n: int) -> None:
            for _ in range(n):
                card.outputs = 0x5A5A5A5A

        def read32(n: int) -> None:
            for _ in range(n):
                card.read32(0x40)

        cases = {"bare": bare, "inputs": inputs, "outputs=": outputs, "read32": read32}
        times: dict[str, list[float]] = {name: [] for name in cases}
        for body in cases.values():
            body(args.calls // 10)  # warm up
        for _ in range(args.runs):
            for name, body in cases.items():
                times[name].append(per_call(body, args.calls))
        lib.QDX5120_CloseDevice(handle)
        card.close()

    print(f"{sys.executable}, {args.runs} rounds of {args.calls} calls, median per call:")
    base = statistics.median(times["bare"])
    for name, runs in times.items():
        median = statistics.median(runs)
        print(f"  {name:10} {median * 1e6:6.3f} us   {median / base:.2f} x bare")


if __name__ == "__main__":
    sys.exit(main())
