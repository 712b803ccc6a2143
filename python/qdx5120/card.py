"""Cards: listing, opening, and everything an open card does."""

from __future__ import annotations

import ctypes
import weakref
from ctypes import c_int32, c_uint32
from dataclasses import dataclass
from typing import Iterable, List, Mapping, NamedTuple, Optional, Sequence, Union

from . import _native
from .errors import CardClosedError, ParameterError, check

#: Card indexes are 0 .. MAX_CARDS - 1.
MAX_CARDS = 50
#: What the Device ID register (0x40) of a QDX5120 reads.
DEVICE_ID = 0x5120E6B1
#: Number of inputs, outputs, counters and cascadable counter pairs.
INPUTS = OUTPUTS = 32
COUNTERS = 16
PAIRS = 8
#: Longest serial number or name in bytes (GBK); the record holds it and a zero.
TEXT_MAX = 19

_SERIAL_ADDRESS = 0
_NAME_ADDRESS = 20
_RECORD = 20


def _index(value: int, limit: int, what: str) -> int:
    """value as an int in 0 .. limit-1, else TypeError / ParameterError."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not 0 <= value < limit:
        raise ParameterError(f"{what} {value} out of range 0..{limit - 1}")
    return value


def _word(value: int, bits: int, what: str) -> int:
    return _index(value, 1 << bits, what)


def _lib() -> ctypes.CDLL:
    return _native.load()


@dataclass(frozen=True)
class CardInfo:
    """One card as the library counts it."""

    index: int
    device_id: int
    sub_device_id: int

    @property
    def is_qdx5120(self) -> bool:
        """True when the card is a QDX5120, which :func:`open` accepts."""
        return self.device_id == DEVICE_ID

    def __repr__(self) -> str:
        return (f"CardInfo(index={self.index}, device_id=0x{self.device_id:08X}, "
                f"sub_device_id=0x{self.sub_device_id:08X}, is_qdx5120={self.is_qdx5120})")


def card_count() -> int:
    """Number of consecutive card indexes, from 0, at which a card answers
    (any model)."""
    return int(_lib().QDX5120_GetCardCount())


def device_info(index: int) -> CardInfo:
    """Device ID and Sub DeviceID of the card at ``index`` (any model)."""
    _index(index, MAX_CARDS, "card index")
    device_id, sub_device_id = c_uint32(), c_uint32()
    check("QDX5120_GetDeviceInfo",
          _lib().QDX5120_GetDeviceInfo(index, ctypes.byref(device_id), ctypes.byref(sub_device_id)))
    return CardInfo(index, device_id.value, sub_device_id.value)


def cards() -> List[CardInfo]:
    """All cards the library counts, QDX5120 or not, in index order."""
    return [device_info(i) for i in range(card_count())]


def last_error() -> int:
    """The library's last-error word (it always reads 0; kept for logs that
    print it beside a result)."""
    return int(_lib().QDX5120_GetLastErr())


def clear_last_error() -> None:
    """Sets the library's last-error word to 0."""
    _lib().QDX5120_ClearLastErr()


def open(index: int) -> "Card":  # noqa: A001 - the package's verb, like io.open
    """Opens the QDX5120 at ``index`` (0..49).

    Raises :class:`ParameterError` when the index is out of range, no card
    answers there or the card is another model.  Use the card as a context
    manager, or call :meth:`Card.close`.
    """
    _index(index, MAX_CARDS, "card index")
    handle = _lib().QDX5120_OpenDevice(index)
    if not handle:
        try:
            info = device_info(index)
        except ParameterError:
            raise ParameterError(f"no card at index {index}") from None
        raise ParameterError(
            f"card {index} is not a QDX5120 (Device ID 0x{info.device_id:08X})")
    return Card(index, handle)


def _close(lib: ctypes.CDLL, handle: int) -> None:
    lib.QDX5120_CloseDevice(handle)


def _text_bytes(record: bytes) -> bytes:
    """The text at the start of an identity record.

    The text runs up to the first byte that can't belong to it: printable
    ASCII other than the space (0x21-0x7E) and GBK double-byte characters
    (lead 0x81-0xFE, trail 0x40-0x7E or 0x80-0xFE) belong, everything else
    (the terminating zero, a space, a control byte, a blank 0xFF, an
    incomplete character) ends it.  For ASCII this is where the library's
    own string readers stop.  A pair of the right form that GBK leaves
    unassigned ends it too (see :func:`_record_text`).
    """
    i = 0
    while i < len(record):
        b = record[i]
        if 0x21 <= b <= 0x7E:
            i += 1
        elif (0x81 <= b <= 0xFE and i + 1 < len(record)
              and (0x40 <= record[i + 1] <= 0x7E or 0x80 <= record[i + 1] <= 0xFE)):
            i += 2
        else:
            break
    return record[:i]


def _record_text(record: bytes) -> str:
    """The text of an identity record as a str; never fails on stray bytes."""
    data = _text_bytes(record)
    try:
        return data.decode("gbk")
    except UnicodeDecodeError as e:
        return data[:e.start].decode("gbk")


def _encode_text(text: str, what: str) -> bytes:
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    try:
        data = text.encode("gbk")
    except UnicodeEncodeError as e:
        raise ParameterError(f"{what} {text!r} can't be written in GBK: {e.reason}") from None
    if len(data) > TEXT_MAX:
        raise ParameterError(f"{what} {text!r} is {len(data)} bytes in GBK, at most {TEXT_MAX} fit")
    if _text_bytes(data) != data:  # it would not read back whole
        raise ParameterError(
            f"{what} {text!r} would not read back whole: no spaces or control characters")
    return data


class Card:
    """An open QDX5120, from :func:`open`.

    A context manager: leaving the ``with`` block closes the card.  After
    :meth:`close` every operation raises :class:`CardClosedError`; the
    library never sees a closed handle.  One card object is not meant to be
    driven from several threads at once.
    """

    def __init__(self, index: int, handle: int) -> None:
        self._index = index
        self._handle: Optional[int] = handle
        self._finalizer = weakref.finalize(self, _close, _lib(), handle)
        self.counters = Counters(self)
        """The sixteen counters."""
        self.eeprom = Eeprom(self)
        """Byte access to the EEPROM."""

    # -- lifetime --------------------------------------------------------

    def close(self) -> None:
        """Closes the card; closing it again does nothing."""
        self._handle = None
        self._finalizer()

    @property
    def closed(self) -> bool:
        """True once the card is closed."""
        return self._handle is None

    def __enter__(self) -> "Card":
        self._h()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<qdx5120.Card {self._index}{' closed' if self.closed else ''}>"

    def _h(self) -> int:
        if self._handle is None:
            raise CardClosedError(f"card {self._index} is closed")
        return self._handle

    def _call(self, function: str, *args: object) -> int:
        """Calls a library function with the handle; raises for a negative result."""
        return check(function, getattr(_lib(), function)(self._h(), *args))

    # -- identity ----------------------------------------------------------

    @property
    def index(self) -> int:
        """The card index this card was opened at."""
        return self._index

    @property
    def base_address(self) -> int:
        """The I/O base address of the card's register window."""
        return self._call("QDX5120_GetBaseAddr")

    def _read_text(self, address: int) -> str:
        return _record_text(self.eeprom.read(address, _RECORD))

    def _write_text(self, function: str, text: str, what: str) -> None:
        self._h()
        data = _encode_text(text, what)
        self._call(function, len(data), data)

    @property
    def serial(self) -> str:
        """The serial number in the EEPROM ('' when blank).  Setting it writes
        the text in GBK and a zero; more than 19 bytes, a space or a control
        character is refused with :class:`ParameterError` (a ValueError)
        before anything is written."""
        return self._read_text(_SERIAL_ADDRESS)

    @serial.setter
    def serial(self, text: str) -> None:
        self._write_text("QDX5120_WriteSerialNO", text, "serial number")

    @property
    def name(self) -> str:
        """The board name in the EEPROM, like :attr:`serial`."""
        return self._read_text(_NAME_ADDRESS)

    @name.setter
    def name(self, text: str) -> None:
        self._write_text("QDX5120_WriteName", text, "name")

    # -- digital I/O -------------------------------------------------------

    @property
    def inputs(self) -> int:
        """The input word: bit k is input k."""
        word = c_uint32()
        self._call("QDX5120_DIAll", ctypes.byref(word))
        return word.value

    def input(self, bit: int) -> bool:
        """The state of input ``bit`` (0..31)."""
        h = self._h()
        return bool(check("QDX5120_DIBit", _lib().QDX5120_DIBit(h, _index(bit, INPUTS, "input bit"))))

    @property
    def outputs(self) -> int:
        """The output word as the card reads it back; setting it writes all
        32 outputs (bit k drives output k)."""
        word = c_uint32()
        self._call("QDX5120_GetLastDO", ctypes.byref(word))
        return word.value

    @outputs.setter
    def outputs(self, word: int) -> None:
        h = self._h()
        check("QDX5120_DOAll", _lib().QDX5120_DOAll(h, _word(word, 32, "output word")))

    def set_output(self, bit: int, on: bool) -> None:
        """Switches output ``bit`` (0..31) on or off, leaving the others."""
        h = self._h()
        check("QDX5120_DOBit", _lib().QDX5120_DOBit(h, _index(bit, OUTPUTS, "output bit"), 1 if on else 0))

    # -- raw registers -----------------------------------------------------

    def _read(self, function: str, offset: int) -> int:
        h = self._h()
        return int(getattr(_lib(), function)(h, _word(offset, 32, "register offset")))

    def _write(self, function: str, offset: int, value: int, bits: int) -> None:
        h = self._h()
        _word(offset, 32, "register offset")
        value = _word(value, bits, f"{bits}-bit value")
        check(function, getattr(_lib(), function)(h, offset, value - (1 << 32) if value >= 1 << 31 else value))

    def read8(self, offset: int) -> int:
        """The 8-bit register at ``offset`` from the base address.  The raw
        reads can't report a failure: a failed bridge read gives 0."""
        return self._read("QDX5120_ReadB", offset)

    def read16(self, offset: int) -> int:
        """The 16-bit register at ``offset`` (see :meth:`read8`)."""
        return self._read("QDX5120_ReadW", offset)

    def read32(self, offset: int) -> int:
        """The 32-bit register at ``offset`` (see :meth:`read8`)."""
        return self._read("QDX5120_ReadD", offset)

    def write8(self, offset: int, value: int) -> None:
        """Writes the 8-bit register at ``offset`` (value 0..0xFF)."""
        self._write("QDX5120_WriteB", offset, value, 8)

    def write16(self, offset: int, value: int) -> None:
        """Writes the 16-bit register at ``offset`` (value 0..0xFFFF)."""
        self._write("QDX5120_WriteW", offset, value, 16)

    def write32(self, offset: int, value: int) -> None:
        """Writes the 32-bit register at ``offset`` (value 0..0xFFFFFFFF)."""
        self._write("QDX5120_WriteD", offset, value, 32)


class CounterSetting(NamedTuple):
    """How one counter is set up by :meth:`Counters.setup`.

    It counts 0, 1, ..., ``terminal`` and starts again at 0, so its period is
    terminal + 1 pulses of its source: the card's internal clock, or its
    external input when ``external`` is true.  With ``output`` true each
    wrap toggles the counter's output.
    """

    terminal: int = 0xFFFF
    enable: bool = True
    external: bool = False
    output: bool = False


_OFF = CounterSetting(terminal=0, enable=False)

Settings = Union[Sequence[Optional[CounterSetting]], Mapping[int, CounterSetting]]


def _array16(values: Sequence[int], what: str) -> "ctypes.Array[c_int32]":
    if len(values) != COUNTERS:
        raise ParameterError(f"{what}: {COUNTERS} entries needed, {len(values)} given")
    return (c_int32 * COUNTERS)(*values)


class Counters:
    """The sixteen 16-bit counters of a card (``card.counters``)."""

    def __init__(self, card: Card) -> None:
        self._card = card

    def setup(self, settings: Settings) -> None:
        """Sets up and starts all sixteen counters at once.

        ``settings`` is a sequence of sixteen :class:`CounterSetting` (None
        for a counter that stays off) or a dict from counter number to its
        setting, where every counter not named is switched off.  Terminal
        values are 0..65535.  The counters' enable bits are written last.
        """
        if isinstance(settings, Mapping):
            table: List[Optional[CounterSetting]] = [None] * COUNTERS
            for n, setting in settings.items():
                table[_index(n, COUNTERS, "counter")] = setting
        else:
            table = list(settings)
            if len(table) != COUNTERS:
                raise ParameterError(f"counter settings: {COUNTERS} entries needed, {len(table)} given")
        rows = [_OFF if s is None else s for s in table]
        for n, s in enumerate(rows):
            if not isinstance(s, CounterSetting):
                raise TypeError(f"counter {n}: a CounterSetting or None, not {type(s).__name__}")
            _word(s.terminal, 16, f"counter {n} terminal value")
        self.set_all(enable=[s.enable for s in rows], source=[s.external for s in rows],
                     terminal=[s.terminal for s in rows], output=[s.output for s in rows])

    def set_all(self, enable: Sequence[bool], source: Optional[Sequence[bool]] = None,
                terminal: Optional[Sequence[int]] = None,
                output: Optional[Sequence[bool]] = None) -> None:
        """The library's own form of :meth:`setup`: four sequences of sixteen
        entries, element i for counter i.  ``enable`` is required; an
        omitted sequence leaves its registers as they are.  ``source`` true
        selects the external input.  ``terminal`` values are 0..65535."""
        h = self._card._h()
        arrays: List[Optional["ctypes.Array[c_int32]"]] = [_array16([1 if e else 0 for e in enable], "enable")]
        arrays.append(None if source is None else _array16([1 if e else 0 for e in source], "source"))
        if terminal is None:
            arrays.append(None)
        else:
            arrays.append(_array16([_word(t, 16, f"counter {n} terminal value")
                                    for n, t in enumerate(terminal)], "terminal"))
        arrays.append(None if output is None else _array16([1 if e else 0 for e in output], "output"))
        check("QDX5120_CTSetAll", _lib().QDX5120_CTSetAll(h, *arrays))

    def read(self, n: int) -> int:
        """The current count of counter ``n`` (0..15)."""
        h = self._card._h()
        value = c_uint32()
        check("QDX5120_CTRead", _lib().QDX5120_CTRead(h, _index(n, COUNTERS, "counter"), ctypes.byref(value)))
        return value.value

    def read_all(self, latch: bool = True) -> List[int]:
        """All sixteen counts.  With ``latch`` the counts are latched first,
        so they are taken at one instant, and released afterwards (also when
        a read fails)."""
        if not latch:
            return [self.read(n) for n in range(COUNTERS)]
        self.lock()
        try:
            return [self.read(n) for n in range(COUNTERS)]
        finally:
            self.unlock()

    def stop(self) -> None:
        """Stops all counters (clears their enable bits); every other setting
        stays."""
        self._card._call("QDX5120_CTStopAll", 0)

    def lock(self) -> None:
        """Latches all counts: reads give the latched values until
        :meth:`unlock` while the counters go on counting."""
        self._card._call("QDX5120_CTLockAll")

    def unlock(self) -> None:
        """Releases the latch of :meth:`lock`."""
        self._card._call("QDX5120_CTUnlockAll")

    def link(self, pairs: Iterable[int]) -> None:
        """Cascades the given counter pairs and unlinks the others.  Pair k
        (0..7) is counters 2k and 2k+1; linked, counter 2k+1 counts the
        wraps of counter 2k.  ``link(())`` unlinks all, ``link(range(8))``
        links all."""
        h = self._card._h()
        flags = [0] * PAIRS
        for k in pairs:
            flags[_index(k, PAIRS, "counter pair")] = 1
        check("QDX5120_CTSetLinkAll", _lib().QDX5120_CTSetLinkAll(h, (c_int32 * PAIRS)(*flags)))

    def _set_filter(self, value: int) -> None:
        h = self._card._h()
        check("QDX5120_CTSetFilterInx", _lib().QDX5120_CTSetFilterInx(h, _word(value, 8, "filter")))

    filter = property(fset=_set_filter, doc="The counters' input filter coefficient, 0..255 "
                      "(write only: the card can't read it back).")


class Eeprom:
    """Byte access to a card's EEPROM (``card.eeprom``).  Addresses are
    0..65535 and a block wraps from 65535 to 0."""

    def __init__(self, card: Card) -> None:
        self._card = card

    def read(self, address: int, count: int) -> bytes:
        """``count`` bytes from ``address`` on; each byte takes up to 10 ms
        before :class:`EepromTimeoutError`."""
        h = self._card._h()
        _word(address, 16, "EEPROM address")
        _index(count, 0x10001, "byte count")
        buffer = ctypes.create_string_buffer(count)
        check("QDX5120_RomReadBytes", _lib().QDX5120_RomReadBytes(h, address, count, buffer))
        return buffer.raw

    def write(self, address: int, data: bytes) -> None:
        """Writes ``data`` from ``address`` on; each byte takes up to 100 ms
        before :class:`EepromTimeoutError`."""
        h = self._card._h()
        _word(address, 16, "EEPROM address")
        data = bytes(memoryview(data))
        if len(data) > 0x10000:
            raise ParameterError(f"{len(data)} bytes: at most 65536 fit in the EEPROM's address range")
        check("QDX5120_RomWriteBytes", _lib().QDX5120_RomWriteBytes(h, address, len(data), data))


__all__ = [
    "MAX_CARDS", "DEVICE_ID", "INPUTS", "OUTPUTS", "COUNTERS", "PAIRS", "TEXT_MAX",
    "CardInfo", "Card", "Counters", "CounterSetting", "Eeprom",
    "card_count", "device_info", "cards", "open", "last_error", "clear_last_error",
]
