"""Python access to QDX5120 digital I/O and counter cards.

A thin layer over the card library ``libqdx5120.so.1`` (through ctypes, so
nothing is compiled at install time)::

    import qdx5120

    for info in qdx5120.cards():
        print(info.index, hex(info.device_id), info.is_qdx5120)
    with qdx5120.open(0) as card:
        card.outputs = 0x0000FFFF
        print(hex(card.inputs), card.serial, card.name)

The board tests of a station, :func:`selftest` (the automatic loopback test)
and :func:`walk` (the walking-one check), are in :mod:`qdx5120.station`;
the station's test records are read by :func:`records`.

Failures raise exceptions derived from :class:`Qdx5120Error`; a missing
card raises :class:`NoCardError`, also a LookupError.  Where the
library is looked for is described in :mod:`qdx5120._native`; the
environment variable ``QDX5120_LIBRARY`` may name it.
"""

from __future__ import annotations

from ._native import ENV_LIBRARY, SONAME
from ._native import library_path
from ._identity import TEXT_MAX
from .card import (DEVICE_ID, INPUTS, MAX_CARDS, OUTPUTS, Card, CardInfo, card_count, cards,
                   clear_last_error, device_info, last_error, open)
from .counters import COUNTERS, PAIRS, Counters, CounterSetting
from .eeprom import EEPROM_END, Eeprom
from .errors import (ERR_PARAM, ERR_TIMEOUT, ERR_WRITE, OK, CardClosedError, EepromTimeoutError,
                     IdentityMismatchError, LibraryNotFoundError, NoCardError, ParameterError,
                     Qdx5120Error, WriteRefusedError)
from ._records import RECORDS_FILE, RecordWarning, default_data_dir, records
from .station import (DEFAULT_ROUNDS, ENV_TOOL, InputFault, SelftestResult, StationError, ToolNotFoundError,
                      WalkResult, selftest, walk)



def __getattr__(name: str) -> str:
    # __version__ is the project's, read on first use (see _version.py).
    if name == "__version__":
        from ._version import project_version

        return project_version()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


__all__ = [
    "ENV_LIBRARY", "SONAME", "library_path",
    "COUNTERS", "DEVICE_ID", "EEPROM_END", "INPUTS", "MAX_CARDS", "OUTPUTS", "PAIRS", "TEXT_MAX",
    "Card", "CardInfo", "Counters", "CounterSetting", "Eeprom",
    "card_count", "cards", "clear_last_error", "device_info", "last_error", "open",
    "OK", "ERR_TIMEOUT", "ERR_WRITE", "ERR_PARAM",
    "Qdx5120Error", "EepromTimeoutError", "WriteRefusedError", "ParameterError",
    "CardClosedError", "NoCardError", "IdentityMismatchError", "LibraryNotFoundError",
    "DEFAULT_ROUNDS", "ENV_TOOL", "InputFault", "SelftestResult", "StationError", "ToolNotFoundError",
    "WalkResult", "selftest", "walk",
    "RECORDS_FILE", "RecordWarning", "default_data_dir", "records",
]
