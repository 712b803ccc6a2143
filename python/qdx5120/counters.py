"""A card's sixteen counters and how each is set up."""

from __future__ import annotations

from collections import namedtuple
from collections.abc import Mapping

from ._checks import _index, _listed, _state, _type_name, _word
from .errors import ParameterError

# ctypes comes with the library, typing for the type checker only (_native.py).
TYPE_CHECKING = False
if TYPE_CHECKING:
    import ctypes
    from typing import Iterable, List, NamedTuple, Optional, Sequence, Union

    from .card import Card

#: Number of counters and of cascadable counter pairs.
COUNTERS = 16
PAIRS = 8


if TYPE_CHECKING:
    class CounterSetting(NamedTuple):
        terminal: int = 0xFFFF
        enable: bool = True
        external: bool = False
        output: bool = False

    Settings = Union[Sequence[Optional[CounterSetting]], Mapping[int, CounterSetting]]
else:
    # The class typing.NamedTuple makes of the one above, without the import
    # of typing.
    CounterSetting = namedtuple("CounterSetting", ("terminal", "enable", "external", "output"),
                                defaults=(0xFFFF, True, False, False))
CounterSetting.__doc__ = """How one counter is set up by :meth:`Counters.setup`.

    It counts 0, 1, ..., ``terminal`` and starts again at 0, so its period is
    terminal + 1 pulses of its source: the card's internal clock, or its
    external input when ``external`` is true.  With ``output`` true each
    wrap toggles the counter's output.  The three switches are True or False
    (or 1 or 0).
    """

_OFF = CounterSetting(terminal=0, enable=False)


def _array16(values: Sequence[int], what: str) -> ctypes.Array[ctypes.c_int32]:
    import ctypes

    if len(values) != COUNTERS:
        raise ParameterError(f"{what}: {COUNTERS} entries needed, {len(values)} given")
    return (ctypes.c_int32 * COUNTERS)(*values)


def _states16(values: Sequence[bool], what: str) -> ctypes.Array[ctypes.c_int32]:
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
        import ctypes

        value = ctypes.c_uint32()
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
        import ctypes

        self._card._call("QDX5120_CTSetLinkAll", (ctypes.c_int32 * PAIRS)(*flags))

    def _set_filter(self, value: int) -> None:
        self._card._call("QDX5120_CTSetFilterInx", _word(value, 8, "filter"))

    filter = property(fset=_set_filter, doc="The counters' input filter coefficient, 0..255 "
                      "(write only: the card can't read it back).")


__all__ = ["COUNTERS", "PAIRS", "Counters", "CounterSetting"]
