"""Cards: listing, opening, and everything an open card does."""

from __future__ import annotations

import weakref

from . import _native
from ._checks import _index, _state, _word
from ._identity import (_NAME_ADDRESS, _RECORD, _graphic, _name_bytes, _name_record, _name_text,
                        _serial_bytes)
from .counters import Counters
from .eeprom import Eeprom
from .errors import (ERR_PARAM, CardClosedError, IdentityMismatchError, NoCardError, ParameterError,
                     check, raise_for)

# ctypes comes with the library, typing for the type checker only (_native.py).
TYPE_CHECKING = False
if TYPE_CHECKING:
    import ctypes
    from threading import RLock
    from typing import Callable, List, Optional
else:
    from _thread import RLock  # what threading.RLock() gives, without importing threading

#: Card indexes are 0 .. MAX_CARDS - 1.
MAX_CARDS = 50
#: What the Device ID register (0x40) of a QDX5120 reads.
DEVICE_ID = 0x5120E6B1
#: Number of inputs and outputs.
INPUTS = OUTPUTS = 32


def _lib() -> ctypes.CDLL:
    return _native.load()


class CardInfo:
    """One card as the library counts it.  Read-only; two of them are equal
    (and hash alike) when index, Device ID and Sub DeviceID are."""

    __slots__ = ("_index", "_device_id", "_sub_device_id")

    def __init__(self, index: int, device_id: int, sub_device_id: int) -> None:
        self._index = index
        self._device_id = device_id
        self._sub_device_id = sub_device_id

    @property
    def index(self) -> int:
        """The card index."""
        return self._index

    @property
    def device_id(self) -> int:
        """What the card's Device ID register (0x40) reads."""
        return self._device_id

    @property
    def sub_device_id(self) -> int:
        """What the card's Sub DeviceID register (0x6C) reads."""
        return self._sub_device_id

    def _key(self) -> tuple[int, int, int]:
        return self._index, self._device_id, self._sub_device_id

    def __eq__(self, other: object) -> bool:
        if other.__class__ is not self.__class__:
            return NotImplemented
        assert isinstance(other, CardInfo)
        return self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())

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
    import ctypes

    _index(index, MAX_CARDS, "card index")
    device_id, sub_device_id = ctypes.c_uint32(), ctypes.c_uint32()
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
    if handle:
        # A card that another program holds opens for its identity only (the
        # bridge refuses the rest): it is not taken.  The bridge tells each
        # opening, or each program, that meets it once; its latest line that
        # names the holder is about this one.
        holder = _native.card_holder(index)
        if not holder:
            return Card(index, handle)
        _close(_lib(), handle)
        line = next((line for line in reversed(_native.diagnostics()) if holder in line), "")
        raise NoCardError(f"card {index} cannot be used: {line or 'held by ' + holder}", [line] if line else [])
    try:
        info = device_info(index)
    except NoCardError as e:
        count = card_count()
        raise NoCardError(f"no card at index {index} (the library counts {count} "
                          f"card{'' if count == 1 else 's'})", e.reasons) from None
    if not info.is_qdx5120:
        raise ParameterError(f"card {index} is not a QDX5120 (Device ID 0x{info.device_id:08X})")
    raise NoCardError(f"card {index} cannot be opened", _native.diagnostics())


def _close(lib: ctypes.CDLL, handle: int) -> None:
    lib.QDX5120_CloseDevice(handle)


def _word_property(function: str, doc: str, write: Optional[Callable[[Card, int], None]] = None) -> property:
    """A property of :class:`Card` that reads one word with a library
    function (handle, pointer to the word) and, given a writer, sets it.
    The read is one frame between the caller and the library call, and it
    takes the card's lock with acquire() and release(), the cheapest way
    there is: a read costs little more than the library call itself."""

    found: Optional[Callable[..., int]] = None  # the library's function: the same for every card

    def read(card: Card) -> int:
        nonlocal found
        call = found
        if call is None:
            call = found = getattr(card._lib, function)
        lock = card._lock
        lock.acquire()
        try:
            handle = card._handle
            if handle is None:
                raise card._closed()
            code: int = call(handle, card._word_ref)
            word: int = card._word.value
        finally:
            lock.release()
        if code < 0:
            raise_for(function, code)
        return word

    return property(read, write, doc=doc)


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
        import ctypes

        self._index = index
        self._handle: Optional[int] = handle
        # Every operation holds the lock around its library calls, and so
        # does close.
        self._lock = RLock()
        self._lib = _lib()
        # The word the one-word reads fill, used under the lock only.
        self._word = ctypes.c_uint32()
        self._word_ref = ctypes.byref(self._word)
        self._finalizer = weakref.finalize(self, _close, self._lib, handle)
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

    def _using(self) -> _Held:
        """The handle, held against other threads' use and close until the
        block ends; CardClosedError once the card is closed."""
        return _Held(self)

    def _call(self, function: str, *args: object) -> int:
        """Calls a library function with the handle; raises for a negative result."""
        with self._lock:
            handle = self._handle
            if handle is None:
                raise self._closed()
            code: int = getattr(self._lib, function)(handle, *args)
        if code < 0:
            raise_for(function, code)
        return code

    def _closed(self) -> CardClosedError:
        return CardClosedError(f"card {self._index} is closed")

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
        import ctypes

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

    if TYPE_CHECKING:  # the type checker's view of the property made below

        @property
        def inputs(self) -> int: ...

    else:
        inputs = _word_property("QDX5120_DIAll", """The input word: bit k is input k.""")

    def input(self, bit: int) -> bool:
        """The state of input ``bit`` (0..31)."""
        return bool(self._call("QDX5120_DIBit", _index(bit, INPUTS, "input bit")))

    def _set_outputs(self, word: int) -> None:
        self._call("QDX5120_DOAll", _word(word, 32, "output word"))

    if TYPE_CHECKING:  # the type checker's view of the property made below

        @property
        def outputs(self) -> int: ...

        @outputs.setter
        def outputs(self, word: int) -> None: ...

    else:
        outputs = _word_property("QDX5120_GetLastDO", """The output word as the card reads it back; setting it
            writes all 32 outputs (bit k drives output k).""", _set_outputs)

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



class _Held:
    """The context of :meth:`Card._using`."""

    __slots__ = ("_card",)

    def __init__(self, card: Card) -> None:
        self._card = card

    def __enter__(self) -> int:
        card = self._card
        card._lock.acquire()
        if card._handle is None:
            card._lock.release()
            raise card._closed()
        return card._handle

    def __exit__(self, *exc: object) -> None:
        self._card._lock.release()

__all__ = [
    "MAX_CARDS", "DEVICE_ID", "INPUTS", "OUTPUTS",
    "CardInfo", "Card",
    "card_count", "device_info", "cards", "open", "last_error", "clear_last_error",
]
