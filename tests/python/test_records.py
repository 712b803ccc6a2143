"""qdx5120.records(): the station's test records as dicts - those the tool
writes, the filters, a line that is no record read past with a warning, and
the tool's data folder as the default."""

from __future__ import annotations

import datetime
import json
import os
import warnings
from pathlib import Path
from typing import Any, Dict, List

import pytest

import qdx5120

CARDS = """
[sim]
state_dir = state
[card.0]
serial = SIM0001
name = LINE-A
eeprom_read_us = 0
[card.1]
wiring = open
eeprom_read_us = 0
"""

KEYS = ["schema", "id", "seq", "time", "started", "duration_ms", "station", "operator", "program", "version", "card",
        "serial", "serial_hex", "name", "kind", "verdict", "details", "log"]


def record(**fields: Any) -> Dict[str, Any]:
    base: Dict[str, Any] = {"schema": 1, "id": "0" * 32, "time": "2026-12-16T15:40:01.123+08:00", "station": "s1",
                            "operator": "op1", "program": "qdx5120", "version": "1.0.0",
                            "card": {"index": 0, "address": "simulated"}, "serial": "SIM0001", "serial_hex": None,
                            "name": "", "kind": "loopback", "verdict": "pass", "details": {}, "log": None}
    base.update(fields)
    return base


def write_records(folder: Path, records: List[Dict[str, Any]], tail: bytes = b"") -> None:
    folder.mkdir(exist_ok=True)
    lines = b"".join(json.dumps(r).encode() + b"\n" for r in records)
    (folder / "records.jsonl").write_bytes(lines + tail)


def test_the_tools_verdicts_read_back(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    ini = tmp_path / "cards.ini"
    ini.write_text(CARDS)
    monkeypatch.setenv("CH365_SIM_CONFIG", str(ini))
    monkeypatch.setenv("QDX5120_STATION", "bench-3")
    logs = tmp_path / "logs"
    assert qdx5120.selftest(0, rounds=3, log_dir=str(logs)).record_error is None
    assert not qdx5120.walk(1, log_dir=str(logs)).passed

    read = list(qdx5120.records(logs))
    assert [r["kind"] for r in read] == ["loopback", "walk"]
    first = read[0]
    assert list(first) == KEYS
    assert first["station"] == "bench-3"
    assert first["program"] == "qdx5120"
    assert first["version"] == qdx5120.__version__
    assert first["card"] == {"index": 0, "address": "simulated"}
    assert (first["serial"], first["name"], first["verdict"]) == ("SIM0001", "LINE-A", "pass")
    assert first["details"] == {"rounds": 3, "failed_round": None, "output": 0x55555555, "input": 0xAAAAAAAA,
                                "failed_inputs": []}
    assert [r["seq"] for r in read] == [1, 2]
    assert first["log"] == str(logs / "SIM0001.txt")
    assert read[1]["serial_hex"] == "ff"
    assert list(qdx5120.records(logs, serial="ff")) == [read[1]]


def test_every_kind_of_record_fits_the_schema(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    import jsonschema  # Debian's python3-jsonschema

    source = Path(os.environ.get("QDX_SOURCE_DIR", Path(__file__).resolve().parents[2]))
    schema = json.loads((source / "docs" / "records.schema.json").read_text())
    validator = jsonschema.Draft202012Validator(schema)
    validator.check_schema(schema)

    ini = tmp_path / "cards.ini"
    ini.write_text(CARDS + "[card.2]\nserial = SIM0003\nstuck_high = 0x20\neeprom_read_us = 0\n"
                   "[card.3]\nserial = SIM0004\nrefuse_write = 0x14\n"
                   "[card.4]\nserial = SIM0005\nrefuse_write = 0x04\neeprom_read_us = 0\n")
    monkeypatch.setenv("CH365_SIM_CONFIG", str(ini))
    logs = str(tmp_path / "logs")
    qdx5120.selftest(0, rounds=2, log_dir=logs)
    qdx5120.selftest(1, rounds=2, log_dir=logs)
    qdx5120.walk(0, log_dir=logs)
    qdx5120.walk(2, log_dir=logs)
    tool = os.environ["QDX5120_TOOL"]
    import subprocess
    for args in (["serial", "-c", "3", "NEW3"], ["serial", "-c", "1", "NEW1"], ["name", "-c", "1", "\u677f\u5361"],
                 ["selftest", "-c", "4"], ["walk", "-c", "4"]):
        subprocess.run([tool, *args, "--log-dir", logs], check=False, capture_output=True)
    read = list(qdx5120.records(logs))
    assert [(r["kind"], r["verdict"]) for r in read] == [
        ("loopback", "pass"), ("loopback", "fail"), ("walk", "pass"), ("walk", "fail"), ("serial_number", "error"),
        ("serial_number", "pass"), ("name", "pass"), ("loopback", "error"), ("walk", "error")]
    for r in read:
        errors = [e.message for e in validator.iter_errors(r)]
        assert not errors, (r, errors)
    # The schema holds the details to their kind.
    assert list(validator.iter_errors(record(kind="walk", details={"rounds": 1})))
    assert list(validator.iter_errors(record(serial_hex="FF")))
    assert list(validator.iter_errors(record(verdict="error", details={"rounds": 1, "round": 1})))


def test_the_readme_describes_the_records() -> None:
    source = Path(os.environ.get("QDX_SOURCE_DIR", Path(__file__).resolve().parents[2]))
    page = (source / "docs" / "records.md").read_text()
    section = " ".join(page.split("\n## Test records\n", 1)[1].split("\n## ", 1)[0].split())
    schema = json.loads((source / "docs" / "records.schema.json").read_text())
    for key in schema["required"]:
        assert f"`{key}`" in section, key
    for text in ("QDX5120_STATION", "/etc/qdx5120/station", "records.schema.json", "O_APPEND", "exit code 5"):
        assert text in section, text


def test_a_lost_record_is_told(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    ini = tmp_path / "cards.ini"
    ini.write_text(CARDS)
    monkeypatch.setenv("CH365_SIM_CONFIG", str(ini))
    (tmp_path / "logs" / "records.jsonl").mkdir(parents=True)
    result = qdx5120.walk(0, log_dir=str(tmp_path / "logs"))
    assert result.passed
    assert result.record_error is not None and "records.jsonl:Is a directory" in result.record_error
    assert qdx5120.selftest(0, rounds=2, log_dir=str(tmp_path / "logs")).record_error is not None


RECORDS = [
    record(id="a", time="2026-12-15T23:59:59.999+08:00"),
    record(id="b", time="2026-12-16T00:00:00.000+08:00", verdict="fail", station="s2"),
    record(id="c", time="2026-12-16T09:30:00.000+01:00", kind="walk", serial="", serial_hex="ff"),
    record(id="d", time="2026-12-17T08:00:00.000+00:00", kind="serial_number", serial="SIM0002"),
]


@pytest.mark.parametrize("filters, ids", [
    ({}, "abcd"),
    ({"serial": "SIM0001"}, "ab"),
    ({"serial": "ff"}, "c"),
    ({"serial": "hex:ff"}, "c"),
    ({"verdict": "fail"}, "b"),
    ({"kind": "walk"}, "c"),
    ({"station": "s2"}, "b"),
    # a date is the station's own calendar day, both ends included
    ({"since": "2026-12-16"}, "bcd"),
    ({"until": "2026-12-16"}, "abc"),
    ({"since": datetime.date(2026, 12, 16), "until": "2026-12-16"}, "bc"),
    # a time is an instant: c is 08:30 UTC, b 16:00 UTC the day before
    ({"since": "2026-12-16T08:30:00.000Z"}, "cd"),
    ({"until": datetime.datetime(2026, 12, 15, 16, 0, tzinfo=datetime.timezone.utc)}, "ab"),
    ({"since": "2026-12-16", "verdict": "pass"}, "cd"),
])
def test_filters(tmp_path: Path, filters: Dict[str, Any], ids: str) -> None:
    write_records(tmp_path, RECORDS)
    assert "".join(r["id"] for r in qdx5120.records(tmp_path, **filters)) == ids


def test_bad_filters_are_refused(tmp_path: Path) -> None:
    write_records(tmp_path, RECORDS)
    for bad in ({"since": "yesterday"}, {"until": "2026-12-16T10:00:00"},
                {"since": datetime.datetime(2026, 12, 16)}, {"verdict": "passed"}, {"kind": "selftest"}):
        with pytest.raises(ValueError):
            list(qdx5120.records(tmp_path, **bad))
    with pytest.raises(TypeError):
        list(qdx5120.records(tmp_path, colour="red"))


@pytest.mark.parametrize("damage, at", [
    # a power cut in the middle of the last record
    (b'{"schema":1,"id":"e","ti', "the last line is cut short"),
    # a record whole but for its line end
    (json.dumps(record(id="e")).encode(), "the last line is cut short"),
    # ... and the next record, which starts on a line of its own
    (b'{"schema":1,"id":"e","ti\n' + json.dumps(record(id="f")).encode() + b"\n", "not JSON"),
    # lines that no writer makes, which once escaped as RecursionError or
    # as a text that cannot be written out
    (b"[" * 200000 + b"]" * 200000 + b"\n" + json.dumps(record(id="f")).encode() + b"\n", "longer than any record"),
    (b'{"id":"e","d":' + b"[" * 5000 + b"]" * 5000 + b"}\n" + json.dumps(record(id="f")).encode() + b"\n",
     "nested deeper than any record"),
    (b'{"id":"e","name":"\\udc80"}\n' + json.dumps(record(id="f")).encode() + b"\n", "not JSON"),
    (b'{"id":"e","name":"\xff"}\n' + json.dumps(record(id="f")).encode() + b"\n", "not JSON"),
])
def test_a_damaged_line_is_read_past_with_a_warning(tmp_path: Path, damage: bytes, at: str) -> None:
    write_records(tmp_path, RECORDS[:2], damage)
    with pytest.warns(qdx5120.RecordWarning) as caught:
        ids = "".join(r["id"] for r in qdx5120.records(tmp_path))
    assert ids == ("abf" if damage.endswith(b"\n") else "ab")
    assert len(caught) == 1
    offset = len(b"".join(json.dumps(r).encode() + b"\n" for r in RECORDS[:2]))
    assert f"byte {offset}: {at}" in str(caught[0].message)


SOURCE = Path(os.environ.get("QDX_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def test_shared_filter_cases(tmp_path: Path) -> None:
    """The filter cases that the tool passes too (tests/records/)."""
    table = json.loads((SOURCE / "tests" / "records" / "filter_cases.json").read_text(encoding="utf-8"))
    (tmp_path / "records.jsonl").write_bytes("\n".join(table["lines"]).encode("utf-8", "surrogatepass"))
    for case in table["cases"]:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", qdx5120.RecordWarning)
            assert [r["id"] for r in qdx5120.records(tmp_path, **case["filter"])] == case["ids"], case["filter"]
    for bad in table["refused"]:
        with pytest.raises(ValueError):
            qdx5120.records(tmp_path, **bad)


def test_several_folders_each_record_once(tmp_path: Path) -> None:
    write_records(tmp_path / "a", RECORDS[:3])
    write_records(tmp_path / "b", RECORDS[1:])
    assert "".join(r["id"] for r in qdx5120.records([tmp_path / "a", tmp_path / "b"])) == "abcd"
    assert list(json.loads(json.dumps(r)) for r in qdx5120.records(tmp_path / "a"))[0] == RECORDS[0]
    assert list(next(qdx5120.records(tmp_path / "a"))) == list(RECORDS[0])
    with pytest.raises(FileNotFoundError):
        qdx5120.records([tmp_path / "a", tmp_path / "nowhere"])


def test_no_records_yet(tmp_path: Path) -> None:
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert list(qdx5120.records(tmp_path)) == []


def test_the_default_is_the_tools_data_folder(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    # An installed tool is reached through a link; it finds its folder
    # through the link, and so does the default.
    program = tmp_path / "lib"
    program.mkdir()
    (program / "qdx5120").write_bytes(b"")
    (tmp_path / "qdx5120").symlink_to(program / "qdx5120")
    monkeypatch.setenv("QDX5120_TOOL", str(tmp_path / "qdx5120"))
    assert qdx5120.default_data_dir() == str(program / "data")
    write_records(program / "data", [record(id="z")])
    assert [r["id"] for r in qdx5120.records()] == ["z"]
