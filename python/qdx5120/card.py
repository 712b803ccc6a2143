"""Cards: listing, opening, and everything an open card does."""

from __future__ import annotations

import ctypes
import threading
import weakref
from contextlib import contextmanager
from ctypes import c_int32, c_uint32
from dataclasses import dataclass
from typing import Iterable, Iterator, List, Mapping, NamedTuple, Optional, Sequence, Union

from . import _native
from .errors import (ERR_PARAM, CardClosedError, IdentityMismatchError, NoCardError, ParameterError,
                     check)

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
#: EEPROM addresses are 0 .. EEPROM_END - 1; a block ends at the last one at the latest.
EEPROM_END = 0x10000

_NAME_ADDRESS = 20
_RECORD = 20


def _type_name(value: object) -> str:
    return "None" if value is None else type(value).__name__


def _index(value: object, limit: int, what: str) -> int:
    """value as an int in 0 .. limit-1, else TypeError / ParameterError."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {_type_name(value)}")
    if not 0 <= value < limit:
        raise ParameterError(f"{what} {value} out of range 0..{limit - 1}")
    return value


def _word(value: object, bits: int, what: str) -> int:
    return _index(value, 1 << bits, what)


def _state(value: object, what: str) -> int:
    """An on/off state as 1 or 0: True, False, 1 or 0.  Any other int is a
    ParameterError, anything else (a str such as 'off', None, a float) a
    TypeError, so that no value that merely looks true switches anything on."""
    if isinstance(value, bool):
        return int(value)
    if not isinstance(value, int):
        raise TypeError(f"{what} must be True or False (or 1 or 0), not {_type_name(value)}")
    if value not in (0, 1):
        raise ParameterError(f"{what} {value} is neither 1 (on) nor 0 (off)")
    return value


def _listed(values: object, what: str) -> List[object]:
    """The entries of an iterable argument, TypeError for anything else."""
    if isinstance(values, (str, bytes)) or not isinstance(values, Iterable):
        raise TypeError(f"{what} must be a sequence, not {_type_name(values)}")
    return list(values)


def _block(address: int, count: int, what: str) -> None:
    """A block of count bytes from address stays within the EEPROM's
    addresses: it does not run past the last one and wrap to 0."""
    _index(address, EEPROM_END, "EEPROM address")
    if address + count > EEPROM_END:
        raise ParameterError(f"{what} of {count} bytes from 0x{address:04X} runs past the last "
                             f"EEPROM address 0x{EEPROM_END - 1:04X}")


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
    """Device ID and Sub DeviceID of the card at ``index`` (any model).
    Raises :class:`NoCardError` when no card answers there."""
    _index(index, MAX_CARDS, "card index")
    device_id, sub_device_id = c_uint32(), c_uint32()
    result = _lib().QDX5120_GetDeviceInfo(index, ctypes.byref(device_id), ctypes.byref(sub_device_id))
    if result == ERR_PARAM:  # the index is in range: no card there
        raise NoCardError(f"QDX5120_GetDeviceInfo: no card at index {index} (code {result})",
                          _native.diagnostics())
    check("QDX5120_GetDeviceInfo", result)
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

    Raises :class:`NoCardError` (a LookupError) when no card answers there
    or the card can't be opened, with the bridge library's reasons, and
    :class:`ParameterError` when the index is out of range or the card is
    another model.  Use the card as a context manager, or call
    :meth:`Card.close`.
    """
    _index(index, MAX_CARDS, "card index")
    handle = _lib().QDX5120_OpenDevice(index)
    if not handle:
        try:
            info = device_info(index)
        except NoCardError as e:
            count = card_count()
            raise NoCardError(f"no card at index {index} (the library counts {count} "
                              f"card{'' if count == 1 else 's'})", e.reasons) from None
        if not info.is_qdx5120:
            raise ParameterError(f"card {index} is not a QDX5120 (Device ID 0x{info.device_id:08X})")
        raise NoCardError(f"card {index} cannot be opened", _native.diagnostics())
    return Card(index, handle)


def _close(lib: ctypes.CDLL, handle: int) -> None:
    lib.QDX5120_CloseDevice(handle)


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


class Card:
    """An open QDX5120, from :func:`open`.

    A context manager: leaving the ``with`` block closes the card.  After
    :meth:`close` every operation raises :class:`CardClosedError`; the
    library never sees a closed handle.  A card may be shared between
    threads: its operations and its close run one at a time (a close waits
    for the operation under way), and an operation of several library
    calls, such as writing the serial number and reading it back, is not
    interleaved with another thread's.
    """

    def __init__(self, index: int, handle: int) -> None:
        self._index = index
        self._handle: Optional[int] = handle
        self._lock = threading.RLock()
        self._finalizer = weakref.finalize(self, _close, _lib(), handle)
        self.counters = Counters(self)
        """The sixteen counters."""
        self.eeprom = Eeprom(self)
        """Byte access to the EEPROM."""

    # -- lifetime --------------------------------------------------------

    def close(self) -> None:
        """Closes the card, after the operation another thread may be
        running on it; closing it again does nothing."""
        with self._lock:
            self._handle = None
            self._finalizer()

    @property
    def closed(self) -> bool:
        """True once the card is closed."""
        return self._handle is None

    def __enter__(self) -> "Card":
        with self._using():
            return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<qdx5120.Card {self._index}{' closed' if self.closed else ''}>"

    @contextmanager
    def _using(self) -> Iterator[int]:
        """The handle, held against other threads' use and close until the
        block ends; CardClosedError once the card is closed."""
        with self._lock:
            if self._handle is None:
                raise CardClosedError(f"card {self._index} is closed")
            yield self._handle

    def _call(self, function: str, *args: object) -> int:
        """Calls a library function with the handle; raises for a negative result."""
        with self._using() as h:
            return check(function, getattr(_lib(), function)(h, *args))

    # -- identity ----------------------------------------------------------

    @property
    def index(self) -> int:
        """The card index this card was opened at."""
        return self._index

    @property
    def base_address(self) -> int:
        """The I/O base address of the card's register window."""
        return self._call("QDX5120_GetBaseAddr")

    @property
    def serial(self) -> str:
        """The serial number as the library's reader gives it: the printable
        ASCII characters (without spaces) at the start of the record, as the
        tool and the program read it ('' when blank).

        Setting it takes 1 to 19 printable ASCII characters without spaces;
        anything else is refused with :class:`ParameterError` (a
        ValueError) before anything is written.  The record is read back
        after writing; :class:`IdentityMismatchError` tells when the card
        holds something else."""
        buffer = ctypes.create_string_buffer(_RECORD)
        self._call("QDX5120_ReadSerialNO", None, buffer)
        data = buffer.raw
        end = next((i for i, b in enumerate(data) if not _graphic(b)), len(data))
        return data[:end].decode("ascii")

    @serial.setter
    def serial(self, text: str) -> None:
        data = _serial_bytes(text)
        with self._using():
            self._call("QDX5120_WriteSerialNO", len(data), data)
            self._check_kept("serial number", text, self.serial)

    @property
    def name(self) -> str:
        """The board name: the whole name record up to its terminating zero,
        decoded from GBK ('' when blank; a byte that is no GBK character
        shows as U+FFFD).

        Setting it takes any text whose GBK form is at most 19 bytes,
        without NUL (the empty name clears it), refusing anything else with
        :class:`ParameterError`; the record is read back after writing, as
        for :attr:`serial`."""
        return _name_text(self._held_name())

    @name.setter
    def name(self, text: str) -> None:
        data = _name_bytes(text)
        with self._using():
            self._call("QDX5120_WriteName", len(data), data)
            held = self._held_name()
            self._check_kept("name", text, text if held == data else _name_text(held))

    def _held_name(self) -> bytes:
        return _name_record(self.eeprom.read(_NAME_ADDRESS, _RECORD))

    def _check_kept(self, what: str, written: str, held: str) -> None:
        if held != written:
            raise IdentityMismatchError(
                f"{what} {written!r} was written, but the card holds {held!r}", written, held)

    # -- digital I/O -------------------------------------------------------

    @property
    def inputs(self) -> int:
        """The input word: bit k is input k."""
        word = c_uint32()
        self._call("QDX5120_DIAll", ctypes.byref(word))
        return word.value

    def input(self, bit: int) -> bool:
        """The state of input ``bit`` (0..31)."""
        return bool(self._call("QDX5120_DIBit", _index(bit, INPUTS, "input bit")))

    @property
    def outputs(self) -> int:
        """The output word as the card reads it back; setting it writes all
        32 outputs (bit k drives output k)."""
        word = c_uint32()
        self._call("QDX5120_GetLastDO", ctypes.byref(word))
        return word.value

    @outputs.setter
    def outputs(self, word: int) -> None:
        self._call("QDX5120_DOAll", _word(word, 32, "output word"))

    def set_output(self, bit: int, on: bool) -> None:
        """Switches output ``bit`` (0..31) on or off, leaving the others.
        ``on`` is True or False, or 1 or 0; anything else, such as the
        string 'off', is refused."""
        self._call("QDX5120_DOBit", _index(bit, OUTPUTS, "output bit"), _state(on, "output state"))

    # -- raw registers -----------------------------------------------------

    def _read(self, function: str, offset: int) -> int:
        return self._call(function, _word(offset, 32, "register offset"))

    def _write(self, function: str, offset: int, value: int, bits: int) -> None:
        _word(offset, 32, "register offset")
        value = _word(value, bits, f"{bits}-bit value")
        self._call(function, offset, value - (1 << 32) if value >= 1 << 31 else value)

    def read8(self, offset: int) -> int:
        """The 8-bit register at ``offset`` from the base address.  The raw
        reads can't report a failure: a failed bridge read gives all ones."""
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
    wrap toggles the counter's output.  The three switches are True or False
    (or 1 or 0).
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


def _states16(values: Sequence[bool], what: str) -> "ctypes.Array[c_int32]":
    return _array16([_state(v, f"{what} of counter {n}") for n, v in enumerate(_listed(values, what))], what)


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
            table: List[object] = [None] * COUNTERS
            for n, setting in settings.items():
                table[_index(n, COUNTERS, "counter")] = setting
        else:
            table = _listed(settings, "counter settings")
            if len(table) != COUNTERS:
                raise ParameterError(f"counter settings: {COUNTERS} entries needed, {len(table)} given")
        rows: List[CounterSetting] = []
        for n, s in enumerate(table):
            s = _OFF if s is None else s
            if not isinstance(s, CounterSetting):
                raise TypeError(f"counter {n} must be set by a CounterSetting or None, not {_type_name(s)}")
            _word(s.terminal, 16, f"counter {n} terminal value")
            rows.append(s)
        self.set_all(enable=[s.enable for s in rows], source=[s.external for s in rows],
                     terminal=[s.terminal for s in rows], output=[s.output for s in rows])

    def set_all(self, enable: Sequence[bool], source: Optional[Sequence[bool]] = None,
                terminal: Optional[Sequence[int]] = None,
                output: Optional[Sequence[bool]] = None) -> None:
        """The library's own form of :meth:`setup`: four sequences of sixteen
        entries, element i for counter i.  ``enable`` is required; an
        omitted sequence leaves its registers as they are.  ``source`` true
        selects the external input.  ``terminal`` values are 0..65535; the
        switches are True or False (or 1 or 0)."""
        arrays = [_states16(enable, "enable"), None if source is None else _states16(source, "source")]
        if terminal is None:
            arrays.append(None)
        else:
            arrays.append(_array16([_word(t, 16, f"counter {n} terminal value")
                                    for n, t in enumerate(_listed(terminal, "terminal"))], "terminal"))
        arrays.append(None if output is None else _states16(output, "output"))
        self._card._call("QDX5120_CTSetAll", *arrays)

    def read(self, n: int) -> int:
        """The current count of counter ``n`` (0..15)."""
        value = c_uint32()
        self._card._call("QDX5120_CTRead", _index(n, COUNTERS, "counter"), ctypes.byref(value))
        return value.value

    def read_all(self, latch: bool = True) -> List[int]:
        """All sixteen counts.  With ``latch`` the counts are latched first,
        so they are taken at one instant, and released afterwards (also when
        a read fails)."""
        with self._card._using():
            if not _state(latch, "latch"):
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
        flags = [0] * PAIRS
        for k in _listed(pairs, "counter pairs"):
            flags[_index(k, PAIRS, "counter pair")] = 1
        self._card._call("QDX5120_CTSetLinkAll", (c_int32 * PAIRS)(*flags))

    def _set_filter(self, value: int) -> None:
        self._card._call("QDX5120_CTSetFilterInx", _word(value, 8, "filter"))

    filter = property(fset=_set_filter, doc="The counters' input filter coefficient, 0..255 "
                      "(write only: the card can't read it back).")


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


__all__ = [
    "MAX_CARDS", "DEVICE_ID", "INPUTS", "OUTPUTS", "COUNTERS", "PAIRS", "TEXT_MAX", "EEPROM_END",
    "CardInfo", "Card", "Counters", "CounterSetting", "Eeprom",
    "card_count", "device_info", "cards", "open", "last_error", "clear_last_error",
]
