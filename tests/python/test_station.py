"""The board tests of qdx5120.station on simulated cards: the verdicts, log
lines and faults that the command-line tool gives (it runs them, in a process
of its own that reads the cards from CH365_SIM_CONFIG), and the errors."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Callable

import pytest

import qdx5120
from conftest import SOURCE_DIR
from test_install import SANITIZED, install_build, run_python

CARDS = """
[sim]
state_dir = state
[card.0]
serial = SIM0001
eeprom_read_us = 0
[card.1]
wiring = open
eeprom_read_us = 0
[card.2]
device_id = 0x5130E6B1
[card.3]
serial = SIM0003
stuck_high = 0x20
eeprom_read_us = 0
[card.4]
serial = SIM0004
refuse_write = 0x04
eeprom_read_us = 0
"""

PASS_LINE = "IO自动测试通过"


@pytest.fixture
def cards(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """The cards above, for the tool; their logs go to tmp_path/logs."""
    ini = tmp_path / "cards.ini"
    ini.write_text(CARDS)
    monkeypatch.setenv("CH365_SIM_CONFIG", str(ini))
    return tmp_path / "logs"


def log_lines(path: Path) -> list[str]:
    return [line.split(",", 1)[1] for line in path.read_bytes().decode("gbk").split("\r\n") if line]


@pytest.mark.parametrize("card, rounds, verdict, line, log_name, pattern, remain", [
    (0, 10, "passed", PASS_LINE, "SIM0001.txt", None, None),
    (1, 7, "failed", "IO自动测试剩余次数:7,输出55555555，输入00000000", "\xff.txt", 0x55555555, 7),
    # input 5 stuck high passes the first round, whose output 5 is off
    (3, 500, "failed", "IO自动测试剩余次数:499,输出AAAAAAAA，输入55555575", "SIM0003.txt", 0xAAAAAAAA, 499),
])
def test_selftest_gives_the_verdict_and_logs_it(cards: Path, card: int, rounds: int, verdict: str, line: str,
                                                log_name: str, pattern: int, remain: int) -> None:
    result = qdx5120.selftest(card, rounds=rounds, log_dir=str(cards))
    assert (result.card, result.verdict, result.passed, result.log_line) == (card, verdict, verdict == "passed", line)
    assert result.logged and result.log_error is None
    log = cards / os.fsdecode(log_name.encode("latin-1"))
    assert log_lines(log) == [line]
    if result.passed:
        assert (result.rounds, result.serial, result.log) == (rounds, "SIM0001", str(log))
    else:
        assert (result.pattern, result.input, result.remain) == (pattern, int(line[-8:], 16), remain)


def test_selftest_says_when_its_line_is_not_logged(cards: Path) -> None:
    cards.parent.joinpath("blocked").write_text("a file, not a folder")
    result = qdx5120.selftest(0, rounds=2, log_dir=str(cards.parent / "blocked"))
    assert result.passed and not result.logged
    assert result.log_error and "blocked" in result.log_error


def test_several_boards_side_by_side_give_one_result_each(cards: Path) -> None:
    results = qdx5120.selftest(cards=[4, 0, 1], rounds=3, log_dir=str(cards))
    assert isinstance(results, list)
    assert [(r.card, r.verdict) for r in results] == [(0, "passed"), (1, "failed"), (4, "error")]
    assert results[0].log_line == PASS_LINE and log_lines(cards / "SIM0001.txt") == [PASS_LINE]
    assert results[1].remain == 3 and results[1].error is None
    fault = results[2]
    assert fault.error and "QDX5120_DOAll failed: -3" in fault.error and fault.log_line == "" and not fault.passed
    assert log_lines(cards / "SIM0004.txt") == ["QDX5120_DOAll error:ret:-3,lastErr:0"]

    every = qdx5120.selftest(all=True, rounds=3, log_dir=str(cards))
    assert [(r.card, r.verdict) for r in every] == [(0, "passed"), (1, "failed"), (2, "skipped"), (3, "failed"),
                                                    (4, "error")]
    assert every[2].error and "not a QDX5120" in every[2].error
    assert every[3].log_line == "IO自动测试剩余次数:2,输出AAAAAAAA，输入55555575"


def test_walk_classes_the_faults(cards: Path) -> None:
    assert qdx5120.walk(0).passed
    stuck = qdx5120.walk(3)
    assert not stuck.passed
    assert [(f.input, f.kind, f.follows) for f in stuck.faults] == [(5, "stuck high", ())]
    open_inputs = qdx5120.walk(1).faults
    assert [f.input for f in open_inputs] == list(range(32))
    assert {f.kind for f in open_inputs} == {"stuck low"}


@pytest.mark.parametrize("run, error, text", [
    (lambda: qdx5120.selftest(7), qdx5120.NoCardError, "no card at index 7"),
    (lambda: qdx5120.walk(2), qdx5120.NoCardError, "card 2"),
    (lambda: qdx5120.selftest(4, rounds=3), qdx5120.StationError, "QDX5120_DOAll failed: -3"),
    (lambda: qdx5120.walk(4), qdx5120.StationError, "QDX5120_DOAll failed: -3"),
])
def test_a_card_that_cannot_be_tested_raises(cards: Path, run: Callable[[], object], error: type, text: str) -> None:
    with pytest.raises(error) as caught:
        run()
    assert text in str(caught.value)
    if isinstance(caught.value, qdx5120.StationError):
        assert caught.value.code == qdx5120.ERR_WRITE and caught.value.exit_code == 4


def test_arguments_are_refused_before_the_tool_runs(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    monkeypatch.setenv("QDX5120_TOOL", str(tmp_path / "no-such-tool"))
    for run in (lambda: qdx5120.selftest(50), lambda: qdx5120.selftest(0, rounds=0),
                lambda: qdx5120.selftest(0, rounds=True), lambda: qdx5120.walk(-1),
                lambda: qdx5120.selftest(cards=[]), lambda: qdx5120.selftest(cards=[0, 50]),
                lambda: qdx5120.selftest(cards=[1, 1]), lambda: qdx5120.selftest(cards=[0], all=True),
                lambda: qdx5120.selftest(2, cards=[0]), lambda: qdx5120.selftest(cards="0")):
        with pytest.raises(qdx5120.ParameterError):
            run()
    with pytest.raises(qdx5120.ToolNotFoundError, match="set QDX5120_TOOL to its path.*no-such-tool"):
        qdx5120.walk(0)


def test_import_starts_no_process_machinery() -> None:
    code = "import sys, qdx5120; print(sorted({'subprocess', 'json'} & set(sys.modules)))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={**os.environ, "PYTHONPATH": str(Path(qdx5120.__file__).parent.parent)})
    assert out.stdout.strip() == "[]"


@pytest.mark.skipif(SANITIZED, reason="the normal build checks the install; the sanitizer build is not installed")
def test_installed_package_runs_the_tool_of_its_installation(tmp_path: Path, cards: Path) -> None:
    prefix = tmp_path / "prefix"
    package = install_build(prefix)
    code = ("import qdx5120, qdx5120.station as s; print(s.tool_candidates()[0]); "
            "print(qdx5120.walk(0).passed)")
    out = run_python(["-c", code], {"PYTHONPATH": str(package), "CH365_SIM_CONFIG": os.environ["CH365_SIM_CONFIG"],
                                    "PATH": "/usr/bin:/bin"}, tmp_path).stdout.splitlines()
    assert Path(out[0]) == (prefix / "lib" / "qdx5120" / "qdx5120").resolve()
    assert out[1] == "True"


FIND_TOOL = ("import qdx5120, pydoc; from qdx5120.station import tool_candidates;"
             "print(tool_candidates()[0]); print(qdx5120.default_data_dir());"
             "print(pydoc.plain(pydoc.render_doc(qdx5120.library_path)).splitlines()[2])")


def test_the_tool_is_found_beside_the_library_loaded(tmp_path: Path) -> None:
    """A package that notes no installation of its own (as pip installs it)
    and no QDX5120_TOOL: the tool beside the card library it loaded, in a
    build's folder and in an installation's bin beside its lib."""
    site = tmp_path / "site"
    shutil.copytree(SOURCE_DIR / "python" / "qdx5120", site / "qdx5120",
                    ignore=shutil.ignore_patterns("__pycache__", "_install.py"))
    library = Path(os.environ["QDX5120_LIBRARY"]).resolve()
    build_tool = library.parent / "qdx5120"
    prefix = tmp_path / "usr"
    installed = prefix / "lib" / "x86_64-linux-gnu"
    installed.mkdir(parents=True)
    for lib in library.parent.glob("lib*.so*"):
        shutil.copy(lib, installed / lib.name, follow_symlinks=True)
    (prefix / "bin").mkdir()
    stub = prefix / "bin" / "qdx5120"
    stub.write_text("#!/bin/sh\nexit 9\n")
    stub.chmod(0o755)
    for loaded, tool in ((library, build_tool), (installed / library.name, stub)):
        out = run_python(["-c", FIND_TOOL], {"PYTHONPATH": str(site), "QDX5120_LIBRARY": str(loaded),
                                             "PATH": "/bin"}, tmp_path).stdout.splitlines()
        assert out[:2] == [str(tool), str(tool.parent / "data")]
        assert out[2].startswith("library_path()"), out[2]

    # And the board test runs with it.
    ini = tmp_path / "cards.ini"
    ini.write_text(CARDS)
    code = f"import qdx5120; print(qdx5120.selftest(0, rounds=2, log_dir={str(tmp_path / 'logs')!r}).verdict)"
    out = run_python(["-c", code], {"PYTHONPATH": str(site), "QDX5120_LIBRARY": str(library), "PATH": "/bin",
                                    "CH365_SIM_CONFIG": str(ini)}, tmp_path).stdout
    assert out == "passed\n"
