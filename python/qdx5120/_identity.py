"""The identity records: the serial number and the name, 20 bytes each at
EEPROM addresses 0 and 20, and the rules for their text."""

from __future__ import annotations

from ._checks import _type_name
from .errors import ParameterError

#: Longest serial number or name in bytes (GBK); the record holds it and a zero.
TEXT_MAX = 19

_NAME_ADDRESS = 20
_RECORD = 20


def _graphic(byte: int) -> bool:
    """Printable ASCII other than the space: what the library's readers deliver."""
    return 0x21 <= byte <= 0x7E


def _serial_bytes(text: str) -> bytes:
    """A serial number as the bytes to write: 1 to 19 printable ASCII
    characters without spaces, since the card's reader gives back exactly
    those and a board's test log is named by them."""
    if not isinstance(text, str):
        raise TypeError(f"serial number must be a str, not {_type_name(text)}")
    if not 1 <= len(text) <= TEXT_MAX or not all(_graphic(ord(c)) for c in text):
        raise ParameterError(f"serial number {text!r}: 1 to {TEXT_MAX} printable ASCII characters "
                             "without spaces (! to ~)")
    return text.encode("ascii")


def _name_bytes(text: str) -> bytes:
    """A name as the bytes to write: any text whose GBK form is at most 19
    bytes, without NUL; the empty name clears the record."""
    if not isinstance(text, str):
        raise TypeError(f"name must be a str, not {_type_name(text)}")
    try:
        data = text.encode("gbk")
    except UnicodeEncodeError as e:
        raise ParameterError(f"name {text!r} can't be written in GBK: {e.reason}") from None
    if b"\0" in data:
        raise ParameterError(f"name {text!r} holds a NUL character")
    if len(data) > TEXT_MAX:
        raise ParameterError(f"name {text!r} is {len(data)} bytes in GBK, at most {TEXT_MAX} fit")
    return data


def _name_record(record: bytes) -> bytes:
    """The bytes of a name record up to its terminating zero (all 20 when it
    has none).  A byte 0xFF, which no GBK character holds and an erased
    EEPROM reads as, ends it too: a blank record holds the empty name."""
    for end, byte in enumerate(record):
        if byte in (0x00, 0xFF):
            return record[:end]
    return record


def _name_text(data: bytes) -> str:
    """A name record's bytes as text; a byte that starts no GBK character
    shows as U+FFFD and the rest is still decoded."""
    return data.decode("gbk", "replace")
