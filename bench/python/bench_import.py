#!/usr/bin/env python3
"""Start-up cost of ``import qdx5120``, run by hand:

    bench/python/bench_import.py [--runs N] [--python /usr/bin/python3] [--package DIR]

Times fresh interpreters, alternating, from spawning to exit:

    python3 -c pass              (the bare interpreter)
    python3 -c 'import qdx5120'  (the package of this checkout, python/)

and prints the medians of wall time and of CPU time (the latter suffers
less from a busy machine), their ratios, and the modules the import loads
beyond the bare interpreter's with their cumulative times (-X importtime).
Bytecode is compiled once into a temporary folder beforehand, as an
installed package has it.  The import loads no card library: that happens
on first use.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PACKAGE_DIR = Path(__file__).resolve().parents[2] / "python"


def timed(python: str, code: str, env: dict[str, str]) -> tuple[float, float]:
    """Wall time and CPU time (user + system) of one run, in seconds."""
    start = time.perf_counter()
    child = subprocess.Popen([python, "-c", code], env=env)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"{python} -c {code!r} failed")
    return wall, usage.ru_utime + usage.ru_stime


def imported(python: str, code: str, env: dict[str, str]) -> dict[str, int]:
    """Module name -> cumulative import time in microseconds."""
    err = subprocess.run([python, "-X", "importtime", "-c", code], env=env, check=True,
                         capture_output=True, text=True).stderr
    modules = {}
    for line in err.splitlines():
        fields = line.split("|")
        if len(fields) == 3 and fields[1].strip().isdigit():
            modules[fields[2].strip()] = int(fields[1])
    return modules


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=41, help="runs of each (default 41)")
    parser.add_argument("--python", default="/usr/bin/python3", help="interpreter (default /usr/bin/python3)")
    parser.add_argument("--package", default=str(PACKAGE_DIR),
                        help="folder that holds the package qdx5120 (default: python/ of this checkout)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as cache:
        env = dict(os.environ, PYTHONPATH=args.package, PYTHONPYCACHEPREFIX=cache)
        env.pop("PYTHONDONTWRITEBYTECODE", None)
        bare, package = "pass", "import qdx5120"
        subprocess.run([args.python, "-c", package], env=env, check=True)  # writes the bytecode
        times: dict[str, list[tuple[float, float]]] = {bare: [], package: []}
        for _ in range(args.runs):
            for code in times:
                times[code].append(timed(args.python, code, env))
        extra = imported(args.python, package, env)
        for name in imported(args.python, bare, env):
            extra.pop(name, None)

    print(f"{args.python}, {args.runs} runs each, median of wall time | CPU time:")
    for label, kind in (("wall", 0), ("CPU", 1)):
        base = statistics.median(run[kind] for run in times[bare])
        with_package = statistics.median(run[kind] for run in times[package])
        print(f"  {label:4}  python3 -c pass {base * 1e3:6.1f} ms   python3 -c 'import qdx5120' "
              f"{with_package * 1e3:6.1f} ms   {with_package / base:.2f} x")
    print("modules the import adds, cumulative import time:")
    for name, us in sorted(extra.items(), key=lambda item: -item[1])[:15]:
        print(f"  {us / 1e3:7.2f} ms  {name}")


if __name__ == "__main__":
    sys.exit(main())
