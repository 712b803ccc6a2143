"""The test records of a station, for scripts that want them without the
tool::

    import qdx5120

    for record in qdx5120.records(serial="SIM0001", verdict="fail"):
        print(record["time"], record["kind"], record["details"])

Every verdict of the test program and the command-line tool (a loopback
test, a serial number or name programmed, a walk) is one JSON object on one
line of ``records.jsonl``, in the data folder beside the boards' test logs.
Its keys (schema 1): ``schema``, ``id``, ``time``, ``station``,
``operator``, ``program``, ``version``, ``card`` (``index``, ``address``),
``serial``, ``serial_hex``, ``name``, ``kind``, ``verdict``, ``details``,
``log``; ``docs/records.schema.json`` of the project describes them.

A line that is no record - the last line cut short by a power cut while it
was written, or a line damaged otherwise: not JSON, no object, no id, nested
deeper or longer than any record, a text no UTF-8 holds - is read past with
a warning (:class:`RecordWarning`, through :mod:`warnings`), by the same
rules as the tool's, so that both read the same records of a file; the
records after it are read as ever, since the writers start every record on a
line of its own.
"""

from __future__ import annotations

import os

# typing for the type checker only (see _native.py).
TYPE_CHECKING = False
if TYPE_CHECKING:
    import datetime
    from typing import Any, Dict, Iterable, Iterator, List, Literal, Optional, Set, Union

    Bound = Union[str, datetime.date, datetime.datetime]
    Folder = Union[str, "os.PathLike[str]"]
    Verdict = Literal["pass", "fail", "error"]
    Kind = Literal["loopback", "walk", "serial_number", "name"]

#: The records file in the data folder.
RECORDS_FILE = "records.jsonl"

#: The words ``verdict`` and ``kind`` take, as the tool's --verdict, --kind.
VERDICTS = ("pass", "fail", "error")
KINDS = ("loopback", "walk", "serial_number", "name")

# No record nests deeper or is longer than this: a line past either is
# damaged (the tool reads by the same bounds).
_MAX_DEPTH = 16
_MAX_LINE = 256 * 1024


class RecordWarning(UserWarning):
    """A line of ``records.jsonl`` that is no record was read past."""


#: The file the Windows installer puts beside the programs it installs.
INSTALLED_MARKER = "installed.txt"


def default_data_dir() -> str:
    """The data folder the tool uses by default: ``data`` beside the tool
    (the tool found as :func:`qdx5120.selftest` finds it, its links
    resolved, as the tool finds its own folder); for a tool installed on
    Windows (the installer's ``installed.txt`` beside it), ``data`` in
    ``%ProgramData%\\QDX5120``."""
    from ._native import platform
    from .station import ToolNotFoundError, tool_candidates

    for tool in tool_candidates():
        if os.path.exists(tool):
            folder = os.path.dirname(os.path.realpath(tool))
            if platform().windows and os.path.isfile(os.path.join(folder, INSTALLED_MARKER)):
                common = os.environ.get("ProgramData") or "C:\\ProgramData"
                return os.path.join(common, "QDX5120", "data")
            return os.path.join(folder, "data")
    raise ToolNotFoundError("cannot find the tool qdx5120, whose data folder holds the records; "
                            "pass data_dir")


def _digits(text: str, at: int, n: int) -> int:
    part = text[at:at + n]
    return int(part) if len(part) == n and part.isascii() and part.isdigit() else -1


def _instant(t: str) -> Optional[int]:
    """An RFC 3339 time as milliseconds since 1970 UTC, or None: the times
    the tool takes, no more and no fewer."""
    import calendar

    year, month, day = _digits(t, 0, 4), _digits(t, 5, 2), _digits(t, 8, 2)
    hour, minute, second = _digits(t, 11, 2), _digits(t, 14, 2), _digits(t, 17, 2)
    if (year < 0 or not 1 <= month <= 12 or not 1 <= day <= 31 or not 0 <= hour <= 23 or not 0 <= minute <= 59
            or not 0 <= second <= 60 or t[4] != "-" or t[7] != "-" or t[10] not in "Tt " or t[13] != ":"
            or t[16] != ":"):
        return None
    if day > calendar.monthrange(year, month)[1] if year > 0 else day > 31:
        return None
    at = 19
    millis = 0
    if at < len(t) and t[at] == ".":
        at += 1
        start = at
        while at < len(t) and "0" <= t[at] <= "9":
            at += 1
        if at == start:
            return None
        millis = int((t[start:at] + "00")[:3])
    if at + 1 == len(t) and t[at] in "Zz":
        offset = 0
    elif at + 6 == len(t) and t[at] in "+-" and t[at + 3] == ":":
        oh, om = _digits(t, at + 1, 2), _digits(t, at + 4, 2)
        if not 0 <= oh <= 23 or not 0 <= om <= 59:
            return None
        offset = (-1 if t[at] == "-" else 1) * (oh * 60 + om)
    else:
        return None
    seconds = calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0))
    return (seconds - offset * 60) * 1000 + millis


def _is_date(text: str) -> bool:
    return len(text) == 10 and _instant(text + "T00:00:00Z") is not None


def _bound(value: Bound, name: str) -> Union[str, int]:
    """A since/until bound: a date "YYYY-MM-DD" (the record's own calendar
    day is compared), or a time with its offset as milliseconds."""
    import calendar
    import datetime

    if isinstance(value, datetime.datetime):
        if value.tzinfo is None:
            raise ValueError(f"{name}: a datetime needs its offset from UTC (tzinfo)")
        return calendar.timegm(value.utctimetuple()) * 1000 + value.microsecond // 1000
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, str):
        if _is_date(value):
            return value
        instant = _instant(value)
        if instant is not None:
            return instant
    raise ValueError(f"{name}: {value!r} is neither a date (2026-12-16) nor an RFC 3339 time "
                     "(2026-12-16T08:00:00+01:00)")


def _one_of(value: Optional[str], words: Iterable[str], name: str) -> None:
    words = tuple(words)
    if value is not None and value not in words:
        raise ValueError(f"{name}: {value!r} is not one of {', '.join(words)}")


def _text(record: Dict[str, Any], key: str) -> str:
    value = record.get(key)
    return value if isinstance(value, str) else ""


def _board(record: Dict[str, Any]) -> str:
    hex_ = _text(record, "serial_hex")
    return "hex:" + hex_ if hex_ else _text(record, "serial")


def _serial_matches(record: Dict[str, Any], serial: str) -> bool:
    hex_ = _text(record, "serial_hex").lower()
    return (_text(record, "serial") == serial or (hex_ != "" and hex_ == serial.lower())
            or (hex_ != "" and serial.startswith("hex:") and hex_ == serial[4:].lower()) or _board(record) == serial)


def _within(record: Dict[str, Any], low: Optional[Union[str, int]], high: Optional[Union[str, int]]) -> bool:
    time = _text(record, "time")
    instant = _instant(time)
    if instant is None:
        return False
    day = time[:10]
    for bound, since in ((low, True), (high, False)):
        if bound is None:
            continue
        if isinstance(bound, str):
            if (day < bound) if since else (day > bound):
                return False
        elif (instant < bound) if since else (instant > bound):
            return False
    return True


def _no_constant(name: str) -> Any:
    raise ValueError(f"{name} is no JSON")


def _depth(value: Any) -> int:
    """How deep lists and dicts nest in a parsed value (without recursion)."""
    deepest = 0
    stack = [(value, 1)]
    while stack:
        item, depth = stack.pop()
        if isinstance(item, dict):
            deepest = max(deepest, depth)
            stack.extend((v, depth + 1) for v in item.values())
        elif isinstance(item, list):
            deepest = max(deepest, depth)
            stack.extend((v, depth + 1) for v in item)
    return deepest


def _has_surrogate(value: Any) -> bool:
    """Whether a text in the value (a key too) holds a lone surrogate, which
    no UTF-8 text can: JSON's \\ud800 without its pair."""
    stack = [value]
    while stack:
        item = stack.pop()
        if isinstance(item, str):
            try:
                item.encode("utf-8")
            except UnicodeEncodeError:
                return True
        elif isinstance(item, dict):
            stack.extend(item.keys())
            stack.extend(item.values())
        elif isinstance(item, list):
            stack.extend(item)
    return False


def _why_no_record(raw: bytes) -> Union[str, Dict[str, Any]]:
    """The record of a line (without its line end), or why it is none."""
    import json

    if len(raw) > _MAX_LINE:
        return "longer than any record"
    brackets = raw.count(b"[") + raw.count(b"{")
    try:
        record = json.loads(raw.decode("utf-8"), parse_constant=_no_constant)
    except RecursionError:
        return "nested deeper than any record"
    except ValueError:
        return "nested deeper than any record" if brackets > _MAX_DEPTH and _nesting(raw) > _MAX_DEPTH else "not JSON"
    if brackets > _MAX_DEPTH and _depth(record) > _MAX_DEPTH:
        return "nested deeper than any record"
    if b"\\u" in raw and _has_surrogate(record):
        return "not JSON"
    if not isinstance(record, dict):
        return "not a JSON object"
    if not isinstance(record.get("id"), str) or not record["id"]:
        return "no record id"
    return record


def _nesting(raw: bytes) -> int:
    """How deep a line's brackets nest outside its strings (for a line that
    is no JSON, as the tool counts them first)."""
    depth = deepest = 0
    in_string = escaped = False
    for byte in raw:
        if in_string:
            if escaped:
                escaped = False
            elif byte == 0x5C:
                escaped = True
            elif byte == 0x22:
                in_string = False
        elif byte == 0x22:
            in_string = True
        elif byte in (0x5B, 0x7B):
            depth += 1
            deepest = max(deepest, depth)
            if deepest > _MAX_DEPTH:
                return deepest
        elif byte in (0x5D, 0x7D):
            depth -= 1
    return deepest


def _read(path: str, seen: Set[str]) -> Iterator[Dict[str, Any]]:
    import warnings

    try:
        file = open(path, "rb")
    except FileNotFoundError:
        return
    with file:
        offset = 0
        for raw in file:
            at = offset
            offset += len(raw)
            if raw == b"\n":
                continue
            if not raw.endswith(b"\n"):
                warnings.warn(f"{path}: byte {at}: the last line is cut short ({len(raw)} bytes without a line end), "
                              "read past", RecordWarning, stacklevel=3)
                continue
            record = _why_no_record(raw[:-1])
            if isinstance(record, str):
                warnings.warn(f"{path}: byte {at}: {record} (a damaged line of {len(raw) - 1} bytes), read past",
                              RecordWarning, stacklevel=3)
                continue
            if record["id"] in seen:
                continue
            seen.add(record["id"])
            yield record


def records(data_dir: Optional[Union[Folder, Iterable[Folder]]] = None, *, serial: Optional[str] = None,
            since: Optional[Bound] = None, until: Optional[Bound] = None, verdict: Optional[Verdict] = None,
            kind: Optional[Kind] = None, station: Optional[str] = None) -> Iterator[Dict[str, Any]]:
    """Yields the records of ``data_dir`` (default: the tool's data folder,
    :func:`default_data_dir`; or several folders, a list of them, read one
    after the other) as dicts with their keys in the file's order, in the
    order they were written, each record id once (a record met again, in a
    copy of a folder read beside it, is the same record), those that pass
    every filter given (as ``qdx5120 records`` filters):

    - ``serial``: the board's serial number (``serial``), or its bytes in hex
      (``serial_hex``, also as ``"hex:53494d"``) for one that is not
      printable ASCII;
    - ``since``, ``until``: a date (``"2026-12-16"`` or a
      :class:`datetime.date`: the records of that day count in, by the day
      the station wrote them) or a time (RFC 3339 text with its offset, or an
      aware :class:`datetime.datetime`), both ends included;
    - ``verdict`` (``"pass"``, ``"fail"``, ``"error"``), ``kind``
      (``"loopback"``, ``"serial_number"``, ``"name"``, ``"walk"``),
      ``station``: equal.

    A word that ``verdict`` or ``kind`` does not take, or a bound that is no
    date or time, raises :class:`ValueError` at once; a folder named that is
    not there raises :class:`FileNotFoundError` (one without records yields
    nothing).  A line that is no record is read past with a
    :class:`RecordWarning`."""
    _one_of(verdict, VERDICTS, "verdict")
    _one_of(kind, KINDS, "kind")
    low = _bound(since, "since") if since is not None else None
    high = _bound(until, "until") if until is not None else None
    if data_dir is None:
        folders = [default_data_dir()]
    else:
        named = [data_dir] if isinstance(data_dir, (str, os.PathLike)) else list(data_dir)
        folders = []
        for one in named:
            folder = os.fspath(one)
            if not os.path.isdir(folder):
                if not os.path.exists(folder):
                    raise FileNotFoundError(2, "no such data folder", folder)
                raise NotADirectoryError(20, "not a folder", folder)
            if folder not in folders:
                folders.append(folder)
    return _select(folders, serial, low, high, verdict, kind, station)


def _select(folders: List[str], serial: Optional[str], low: Optional[Union[str, int]],
            high: Optional[Union[str, int]], verdict: Optional[str], kind: Optional[str],
            station: Optional[str]) -> Iterator[Dict[str, Any]]:
    seen: Set[str] = set()
    for folder in folders:
        for record in _read(os.path.join(folder, RECORDS_FILE), seen):
            if serial is not None and serial != "" and not _serial_matches(record, serial):
                continue
            if ((verdict is not None and _text(record, "verdict") != verdict)
                    or (kind is not None and _text(record, "kind") != kind)
                    or (station and _text(record, "station") != station)):
                continue
            if (low is not None or high is not None) and not _within(record, low, high):
                continue
            yield record
