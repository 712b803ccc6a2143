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
was written, or a line damaged otherwise - is read past with a warning
(:class:`RecordWarning`, through :mod:`warnings`); the records after it are
read as ever, since the writers start every record on a line of its own.
"""

from __future__ import annotations

import os

# typing for the type checker only (see _native.py).
TYPE_CHECKING = False
if TYPE_CHECKING:
    import datetime
    from typing import Any, Dict, Iterator, Optional, Union

    Bound = Union[str, datetime.date, datetime.datetime]

#: The records file in the data folder.
RECORDS_FILE = "records.jsonl"


class RecordWarning(UserWarning):
    """A line of ``records.jsonl`` that is no record was read past."""


def default_data_dir() -> str:
    """The data folder the tool uses by default: ``data`` beside the tool
    (the tool found as :func:`qdx5120.selftest` finds it, its links
    resolved, as the tool finds its own folder)."""
    from .station import ToolNotFoundError, tool_candidates

    for tool in tool_candidates():
        if os.path.exists(tool):
            return os.path.join(os.path.dirname(os.path.realpath(tool)), "data")
    raise ToolNotFoundError("cannot find the tool qdx5120, whose data folder holds the records; "
                            "pass data_dir")


def _is_date(text: str) -> bool:
    return len(text) == 10 and text[4] == "-" and text[7] == "-"


def _instant(text: str) -> Optional[datetime.datetime]:
    """An RFC 3339 time with its offset, or None."""
    import datetime

    try:
        value = datetime.datetime.fromisoformat(text[:-1] + "+00:00" if text.endswith(("Z", "z")) else text)
    except ValueError:
        return None
    return value if value.tzinfo is not None else None


def _bound(value: Bound, name: str) -> Union[str, datetime.datetime]:
    """A --since/--until bound: a date "YYYY-MM-DD" (the record's own
    calendar day is compared), or a time with its offset."""
    import datetime

    if isinstance(value, datetime.datetime):
        if value.tzinfo is None:
            raise ValueError(f"{name}: a datetime needs its offset from UTC (tzinfo)")
        return value
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, str):
        if _is_date(value):
            try:
                datetime.date.fromisoformat(value)
                return value
            except ValueError:
                pass
        instant = _instant(value)
        if instant is not None:
            return instant
    raise ValueError(f"{name}: {value!r} is not a date YYYY-MM-DD or an RFC 3339 time with its offset")


def _within(record: Dict[str, Any], bound: Union[str, datetime.datetime], since: bool) -> bool:
    time = record.get("time")
    if not isinstance(time, str):
        return False
    if isinstance(bound, str):
        day = time[:10]
        return day >= bound if since else day <= bound
    instant = _instant(time)
    if instant is None:
        return False
    return instant >= bound if since else instant <= bound


def records(data_dir: Optional[Union[str, os.PathLike[str]]] = None, *, serial: Optional[str] = None,
            since: Optional[Bound] = None, until: Optional[Bound] = None, verdict: Optional[str] = None,
            kind: Optional[str] = None, station: Optional[str] = None) -> Iterator[Dict[str, Any]]:
    """Yields the records of ``data_dir`` (default: the tool's data folder,
    :func:`default_data_dir`) as dicts, in the order they were written,
    those that pass every filter given (as ``qdx5120 records`` filters):

    - ``serial``: the board's serial number (``serial``), or its bytes in hex
      (``serial_hex``) for one that is not printable ASCII;
    - ``since``, ``until``: a date (``"2026-12-16"`` or a
      :class:`datetime.date`: the records of that day count in, by the day
      the station wrote them) or a time (RFC 3339 text with its offset, or an
      aware :class:`datetime.datetime`), both ends included;
    - ``verdict`` (``"pass"``, ``"fail"``), ``kind`` (``"loopback"``,
      ``"serial_number"``, ``"name"``, ``"walk"``), ``station``: equal.

    A folder without records yields nothing.  A line that is no record is
    read past with a :class:`RecordWarning`."""
    import json
    import warnings

    low = _bound(since, "since") if since is not None else None
    high = _bound(until, "until") if until is not None else None
    folder = os.fspath(data_dir) if data_dir is not None else default_data_dir()
    path = os.path.join(folder, RECORDS_FILE)
    try:
        file = open(path, "rb")
    except FileNotFoundError:
        return
    with file:
        offset = 0
        for raw in file:
            at = offset
            offset += len(raw)
            if not raw.strip():
                continue
            try:
                record = json.loads(raw.decode("utf-8"))
            except ValueError:
                record = None
            if not isinstance(record, dict):
                cut = "cut short at the end of the file" if not raw.endswith(b"\n") else "not a record"
                warnings.warn(f"{path}: byte {at}: {cut}; read past", RecordWarning, stacklevel=2)
                continue
            if serial is not None and record.get("serial") != serial and record.get("serial_hex") != serial:
                continue
            if ((verdict is not None and record.get("verdict") != verdict)
                    or (kind is not None and record.get("kind") != kind)
                    or (station is not None and record.get("station") != station)):
                continue
            if low is not None and not _within(record, low, True):
                continue
            if high is not None and not _within(record, high, False):
                continue
            yield record
