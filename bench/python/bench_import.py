#!/usr/bin/env python3
"""Start-up cost of ``import qdx5120``, run by hand:

    bench/python/bench_import.py [--runs N] [--python /usr/bin/python3]

Times fresh interpreters, alternating, from spawning to exit:

    python3 -c pass              (the bare interpreter)
    python3 -c 'import qdx5120'  (the package of this checkout, python/)

and prints the medians, their ratio, and the modules the import loads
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


def timed(python: str, code: str, env: dict[str, str]) -> float:
    start = time.perf_counter()
    subprocess.run([python, "-c", code], env=env, check=True)
    return time.perf_counter() - start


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
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as cache:
        env = dict(os.environ, PYTHONPATH=str(PACKAGE_DIR), PYTHONPYCACHEPREFIX=cache)
        env.pop("PYTHONDONTWRITEBYTECODE", None)
        bare, package = "pass", "import qdx5120"
        subprocess.run([args.python, "-c", package], env=env, check=True)  # writes the bytecode
        times: dict[str, list[float]] = {bare: [], package: []}
        for _ in range(args.runs):
            for code in times:
                times[code].append(timed(args.python, code, env))
        extra = imported(args.python, package, env)
        for name in imported(args.python, bare, env):
            extra.pop(name, None)

    base = statistics.median(times[bare])
    with_package = statistics.median(times[package])
    print(f"{args.python}, {args.runs} runs each, median:")
    print(f"  python3 -c pass              {base * 1e3:7.1f} ms")
    print(f"  python3 -c 'import qdx5120'  {with_package * 1e3:7.1f} ms  "
          f"({with_package / base:.2f} x the bare interpreter)")
    print("modules the import adds, cumulative import time:")
    for name, us in sorted(extra.items(), key=lambda item: -item[1])[:15]:
        print(f"  {us / 1e3:7.2f} ms  {name}")


if __name__ == "__main__":
    sys.exit(main())
