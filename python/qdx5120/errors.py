"""Exceptions of the qdx5120 package.

Every result code of the card library becomes an exception of one hierarchy
rooted at :class:`Qdx5120Error`, whose ``code`` attribute holds the code.
Arguments that the library would refuse are refused in Python, before any
library call, with the same :class:`ParameterError` the library's answer
would have given.  A missing card is a :class:`NoCardError`, also a
:class:`LookupError`.
"""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import NoReturn, Sequence

#: Result codes of the card library.
OK = 0
ERR_TIMEOUT = -2
ERR_WRITE = -3
ERR_PARAM = -4


class Qdx5120Error(Exception):
    """A failure reported by the card library; ``code`` is its result code."""

    def __init__(self, message: str, code: int) -> None:
        super().__init__(message)
        self.code = code


class EepromTimeoutError(Qdx5120Error):
    """An EEPROM byte did not complete in time (code -2): 100 ms per written
    byte, 10 ms per read byte."""


class WriteRefusedError(Qdx5120Error):
    """The bridge refused a register write (code -3)."""


class ParameterError(Qdx5120Error, ValueError):
    """A bad argument: an index, bit, counter number or value out of range,
    or no card at the index (code -4).  Also a :class:`ValueError`."""

    def __init__(self, message: str, code: int = ERR_PARAM) -> None:
        super().__init__(message, code)


class NoCardError(Qdx5120Error, LookupError):
    """No card answers at the index, or the card there can't be opened (code
    -4, as the library answers).  Also a :class:`LookupError`.  ``reasons``
    holds the bridge library's lines on why cards are missing or unusable
    (no permission, a card in use, a broken simulator configuration, ...),
    which end the message too (unless the message quotes them already); it is
    empty when the bridge gives none."""

    def __init__(self, message: str, reasons: Sequence[str] = (), code: int = ERR_PARAM) -> None:
        # A reason that the message already quotes is not said twice.
        super().__init__("\n".join([message, *(r for r in reasons if r not in message)]), code)
        self.reasons = tuple(reasons)


class IdentityMismatchError(Qdx5120Error):
    """A serial number or name was written, but the record read back holds
    something else: the library checks only the address write of each byte,
    so a refused data or command write goes unnoticed by it.  ``written`` is
    the text that was meant, ``held`` what the card holds now; ``code`` is
    -3, the library's code for a refused write."""

    def __init__(self, message: str, written: str, held: str) -> None:
        super().__init__(message, ERR_WRITE)
        self.written = written
        self.held = held


class CardClosedError(ParameterError):
    """An operation on a card that has been closed.  The handle is gone, so
    the library is not called at all."""


class LibraryNotFoundError(OSError):
    """``libqdx5120.so.1`` could not be loaded; the message says where the
    package looked."""


_BY_CODE = {
    ERR_TIMEOUT: (EepromTimeoutError, "EEPROM byte did not complete in time"),
    ERR_WRITE: (WriteRefusedError, "the bridge refused a register write"),
    ERR_PARAM: (ParameterError, "bad argument or no card"),
}


def raise_for(function: str, code: int) -> NoReturn:
    """Raises the exception for the negative result ``code`` of ``function``."""
    cls, meaning = _BY_CODE.get(code, (Qdx5120Error, "unknown result code"))
    raise cls(f"{function}: {meaning} (code {code})", code)


def check(function: str, code: int) -> int:
    """Returns a non-negative result, raises for a negative one."""
    if code < 0:
        raise_for(function, code)
    return code
