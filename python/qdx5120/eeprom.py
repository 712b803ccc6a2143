"""A card's EEPROM, byte by byte."""

from __future__ import annotations

from ._checks import _index, _type_name
from .errors import ParameterError

# ctypes comes with the library (_native.py).
TYPE_CHECKING = False
if TYPE_CHECKING:
    from .card import Card

#: EEPROM addresses are 0 .. EEPROM_END - 1; a block ends at the last one at the latest.
EEPROM_END = 0x10000


def _block(address: int, count: int, what: str) -> None:
    """A block of count bytes from address stays within the EEPROM's
    addresses: it does not run past the last one and wrap to 0."""
    _index(address, EEPROM_END, "EEPROM address")
    if address + count > EEPROM_END:
        raise ParameterError(f"{what} of {count} bytes from 0x{address:04X} runs past the last "
                             f"EEPROM address 0x{EEPROM_END - 1:04X}")


class Eeprom:
    """Byte access to a card's EEPROM (``card.eeprom``).  Addresses are
    0..65535, and a block that would run past 65535 is refused with
    :class:`ParameterError` rather than wrapping to 0.  The card's EEPROM
    may be smaller than 64 KiB; addresses then wrap at its size (the
    simulated card's holds 2 KiB, so address 0x800 is address 0 again).
    Addresses 0..39 hold the serial number and the name."""

    def __init__(self, card: Card) -> None:
        self._card = card

    def read(self, address: int, count: int) -> bytes:
        """``count`` bytes from ``address`` on; each byte takes up to 10 ms
        before :class:`EepromTimeoutError`."""
        _index(count, EEPROM_END + 1, "byte count")
        _block(address, count, "a read")
        import ctypes

        buffer = ctypes.create_string_buffer(count)
        self._card._call("QDX5120_RomReadBytes", address, count, buffer)
        return buffer.raw

    def write(self, address: int, data: bytes) -> None:
        """Writes ``data`` (bytes or any bytes-like object) from ``address``
        on; each byte takes up to 100 ms before :class:`EepromTimeoutError`."""
        try:
            data = bytes(memoryview(data))
        except TypeError:
            raise TypeError(f"EEPROM data must be bytes-like, not {_type_name(data)}") from None
        _block(address, len(data), "a write")
        self._card._call("QDX5120_RomWriteBytes", address, len(data), data)


__all__ = ["EEPROM_END", "Eeprom"]
