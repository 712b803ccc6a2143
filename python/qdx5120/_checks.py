"""Checks of the arguments every object of the package takes, made before
the library is called."""

from __future__ import annotations

from collections.abc import Iterable

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import List

from .errors import ParameterError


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
