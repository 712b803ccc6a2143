"""Importing the package stays light: it loads what its objects need and no
module that only a type checker or a convenience of the source would want.
bench/python/bench_import.py measures the time; this checks its cause, the
modules an import loads, in a python3 of its own."""

from __future__ import annotations

import os
import subprocess
import sys
from typing import Set

# Modules the package never needs while it runs: typing (the type hints'),
# dataclasses with the inspect it pulls in, pathlib.  Each costs more than
# the whole package.
UNNEEDED = {"dataclasses", "inspect", "typing", "pathlib"}


def loaded_by(code: str) -> Set[str]:
    script = f"{code}\nimport sys\nprint(' '.join(sys.modules))"
    result = subprocess.run([sys.executable, "-c", script], env=dict(os.environ),
                            capture_output=True, text=True, timeout=60, check=True)
    return set(result.stdout.split())


def test_import_loads_no_module_the_package_never_needs() -> None:
    added = loaded_by("import qdx5120") - loaded_by("pass")
    assert {"qdx5120.card", "qdx5120.counters", "qdx5120.eeprom"} <= added
    assert added & UNNEEDED == set()
    # ctypes comes with the card library, on first use.
    assert "ctypes" not in added
    assert "ctypes" in loaded_by("import qdx5120; qdx5120.card_count()")
