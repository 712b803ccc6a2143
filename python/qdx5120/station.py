"""The board tests of a test station: the automatic loopback test and the
walking-one check, with the same verdicts and test log lines as the test
program and the command-line tool::

    import qdx5120

    result = qdx5120.selftest(0, rounds=100)
    print(result.verdict, result.log_line, result.log)
    for board in qdx5120.selftest(cards=[0, 1, 2]):  # side by side
        print(board.card, board.verdict, board.error or board.log_line)
    for fault in qdx5120.walk(1).faults:
        print(fault.input, fault.kind, fault.follows)

The tests are run by the command-line tool ``qdx5120`` (its ``--json``
output, schema 1), so that their rules live in one place, the production-test
core that the tool and the test program share, rather than in a copy here.
The tool's JSON is already a versioned interface whose keys stay compatible
within its major version, and the tool is tested as a program; a C interface
over the core would be a second binary interface to keep stable beside the
card library's, for the same results.  The tool
opens the card itself, so a card must not be held open by this process (a
:class:`~qdx5120.Card`) while it is tested: real cards are used by one
program at a time.  Where the tool is looked for, first match wins:

1. ``QDX5120_TOOL`` in the environment (the program's file);
2. beside the card library that the package loaded (its links resolved):
   ``qdx5120`` in the library's own folder (a build's
   ``bin``), then in the ``bin`` beside the ``lib`` that holds it, so
   ``/usr/bin/qdx5120`` for ``/usr/lib/<triplet>/libqdx5120.so.1`` or
   ``/usr/local/lib/libqdx5120.so.1``; a package installed by pip finds the
   tool of the installation whose library it uses;
3. beside the package: ``cmake --install`` notes the installation's tool in
   ``_install.py``;
4. a source checkout: ``build/bin/qdx5120`` of the checkout;
5. ``qdx5120`` on the ``PATH``.

On Windows the tool is ``qdx5120.exe``: beside ``qdx5120.dll``, else in the
first absolute folder of ``PATH`` that holds it (never the current folder).

The tool inherits the environment (``CH365_SIM_CONFIG``, ``CH365_BACKEND``,
...), so it sees the cards this process would see from a fresh start.
"""

from __future__ import annotations

import os

from .card import MAX_CARDS as _MAX_CARDS
from .errors import ERR_PARAM, NoCardError, ParameterError, Qdx5120Error

# typing for the type checker only (see _native.py).
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Dict, List, NoReturn, Optional, Sequence, Tuple, Union

ENV_TOOL = "QDX5120_TOOL"
#: The major version of the tool's JSON documents that this module reads.
SCHEMA = 1
#: Rounds of the loopback test unless asked otherwise, as in the program.
DEFAULT_ROUNDS = 500

_MAX_ROUNDS = 2**31 - 1
_PACKAGE_DIR = os.path.dirname(os.path.realpath(__file__))

# The tool's exit codes.
_PASSED, _FAILED, _USAGE, _NO_CARD, _LIBRARY, _NOT_LOGGED = 0, 1, 2, 3, 4, 5


class ToolNotFoundError(OSError):
    """The command-line tool ``qdx5120`` could not be found or started; the
    message says where it was looked for."""


class StationError(Qdx5120Error):
    """The tool could not test the board: a library call failed (a refused
    output write, a card pulled, a failed transfer), a fault of the station
    and not of the board; the board's log names the call instead of a
    verdict.  ``exit_code`` is the tool's exit code, ``document`` its JSON
    document; ``code`` the library's result code when the call gave one,
    else 0."""

    def __init__(self, message: str, code: int, exit_code: int, document: Dict[str, Any]) -> None:
        super().__init__(message, code)
        self.exit_code = exit_code
        self.document = document


class SelftestResult:
    """The verdict of the loopback test on one board."""

    __slots__ = ("card", "verdict", "rounds", "serial", "log", "log_line", "log_error", "record_error", "pattern",
                 "input", "remain", "error")

    def __init__(self, board: Dict[str, Any]) -> None:
        self.card: int = board["card"]
        #: "passed" or "failed"; of several boards tested at once also
        #: "error" (the board could not be tested: ``error`` says why) or
        #: "skipped" (another model, with ``all=True``)
        self.verdict: str = board["verdict"]
        #: why the board was not tested (a station fault, a card that does
        #: not open), or why it was skipped; None for a verdict
        self.error: Optional[str] = board.get("error", board.get("reason"))
        #: rounds run, when the board passed
        self.rounds: Optional[int] = board.get("rounds")
        #: the serial number as the card gives it ("" for none)
        self.serial: str = board.get("serial", "")
        #: the board's log file as the tool shows a path, or None
        self.log: Optional[str] = board.get("log")
        #: the line for the log: the pass line or the failed round's ("" when
        #: the board was not tested)
        self.log_line: str = board.get("log_line", "")
        #: why the line is not in the log, or None when it is
        self.log_error: Optional[str] = board.get("log_error")
        #: why the verdict's record is not in records.jsonl, or None when it is
        self.record_error: Optional[str] = board.get("record_error")
        #: a failed round: the output word written, the input word read, the
        #: rounds left with this one included
        self.pattern: Optional[int] = board.get("pattern")
        self.input: Optional[int] = board.get("input")
        self.remain: Optional[int] = board.get("remain")

    @property
    def passed(self) -> bool:
        return self.verdict == "passed"

    @property
    def logged(self) -> bool:
        """The verdict's line is in the board's log."""
        return self.log_error is None

    def __repr__(self) -> str:
        return f"SelftestResult(card={self.card}, verdict={self.verdict!r}, log_line={self.log_line!r})"


class InputFault:
    """An input that does not follow its own output alone in the walk."""

    __slots__ = ("input", "kind", "follows", "follows_own", "low_with_outputs_off")

    def __init__(self, fault: Dict[str, Any]) -> None:
        self.input: int = fault["input"]
        #: "stuck low", "stuck high" or "crossed"
        self.kind: str = fault["fault"]
        #: crossed: the other outputs it follows
        self.follows: Tuple[int, ...] = tuple(fault.get("follows_outputs", ()))
        #: crossed: it follows its own output too
        self.follows_own: bool = fault.get("follows_own_output", False)
        #: crossed: it reads 0 with all outputs off
        self.low_with_outputs_off: bool = fault.get("reads_low_with_outputs_off", False)

    def __repr__(self) -> str:
        return f"InputFault(input={self.input}, kind={self.kind!r}, follows={self.follows})"


class WalkResult:
    """The walking-one check of one card: every input that does not follow."""

    __slots__ = ("card", "faults", "record_error")

    def __init__(self, document: Dict[str, Any]) -> None:
        self.card: int = document["card"]
        self.faults: Tuple[InputFault, ...] = tuple(InputFault(f) for f in document["faults"])
        #: why the verdict's record is not in records.jsonl, or None when it is
        self.record_error: Optional[str] = document.get("record_error")

    @property
    def passed(self) -> bool:
        return not self.faults

    def __repr__(self) -> str:
        return f"WalkResult(card={self.card}, faults={list(self.faults)})"


def tool_candidates() -> List[str]:
    """The places the tool is looked for, in order (see the module text)."""
    env = os.environ.get(ENV_TOOL)
    if env:
        return [env]
    from ._native import platform

    system = platform()
    found = _beside_library()
    if system.windows:
        # PATH's folders only: shutil.which would look in the current folder first.
        for folder in os.environ.get("PATH", "").split(os.pathsep):
            tool = os.path.join(folder, system.tool)
            if folder and folder != os.curdir and os.path.isabs(folder) and os.path.isfile(tool):
                found.append(tool)
                break
        return found
    try:
        import importlib
        tool = importlib.import_module("._install", __package__).TOOL  # by cmake --install
        found.append(os.path.realpath(os.path.join(_PACKAGE_DIR, tool)))
    except ImportError:
        source = os.path.dirname(_PACKAGE_DIR)
        checkout = os.path.join(os.path.dirname(source), "build", "bin", system.tool)
        if os.path.basename(source) == "python" and os.path.exists(checkout):
            found.append(checkout)
    import shutil
    on_path = shutil.which(system.tool)
    if on_path:
        found.append(on_path)
    return found


def _beside_library() -> List[str]:
    """The tools beside the loaded card library that are there (none when
    the library cannot be loaded)."""
    from ._native import library_file
    from .errors import LibraryNotFoundError

    try:
        folder = os.path.dirname(library_file())
    except LibraryNotFoundError:
        return []
    places = [folder]
    # <prefix>/lib/libqdx5120.so.1 or <prefix>/lib/<triplet>/libqdx5120.so.1
    # (lib64, lib32 alike): <prefix>/bin.
    up = folder
    for _ in range(2):
        if os.path.basename(up).startswith("lib"):
            places.append(os.path.join(os.path.dirname(up), "bin"))
            break
        up = os.path.dirname(up)
    # The tool's links resolved, as it finds its own folder (its "data").
    from ._native import platform

    tool = platform().tool
    tools = [os.path.realpath(os.path.join(place, tool)) for place in places]
    return [tool for tool in tools if os.path.isfile(tool) and os.access(tool, os.X_OK)]


def _card_index(card: int) -> int:
    if isinstance(card, bool) or not isinstance(card, int) or not 0 <= card < _MAX_CARDS:
        raise ParameterError(f"card index {card!r} is not in 0..{_MAX_CARDS - 1}")
    return card


def _run(args: Sequence[str]) -> Tuple[int, Dict[str, Any]]:
    """Runs the tool with --json; its exit code and JSON document."""
    import json
    import subprocess

    tried = []
    for tool in tool_candidates():
        try:
            done = subprocess.run([tool, "--json", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  check=False)
        except OSError as e:
            tried.append(f"{tool}: {e.strerror or e}")
            continue
        try:
            document: Dict[str, Any] = json.loads(done.stdout.decode("utf-8", "replace"))
        except ValueError:
            raise Qdx5120Error(f"{tool} gave no JSON document (exit {done.returncode}): "
                               + done.stderr.decode("utf-8", "replace").strip(), 0) from None
        if document.get("schema") != SCHEMA:
            raise Qdx5120Error(f"{tool} speaks JSON schema {document.get('schema')!r}, this package {SCHEMA}", 0)
        return done.returncode, document
    raise ToolNotFoundError(f"cannot run the tool qdx5120 (set {ENV_TOOL} to its path): "
                            + ("; ".join(tried) if tried else "not found"))


def _raise_for(exit_code: int, document: Dict[str, Any]) -> NoReturn:
    message = str(document.get("error", f"the tool ended with exit code {exit_code}"))
    if exit_code == _USAGE:
        raise ParameterError(message, ERR_PARAM)
    if exit_code == _NO_CARD:
        raise NoCardError(message, document.get("diagnostics", ()))
    code = document.get("code")
    raise StationError(message, code if isinstance(code, int) else 0, exit_code, document)


def selftest(card: int = 0, rounds: int = DEFAULT_ROUNDS, log_dir: Optional[str] = None, *,
             cards: Optional[Sequence[int]] = None, all: bool = False) -> Union[SelftestResult, List[SelftestResult]]:
    """Runs the automatic loopback test on card ``card``: ``rounds`` rounds,
    the verdict logged in the board's test log (in ``log_dir``, else the
    tool's "data" folder).  A failed board is a result, not an exception
    (``passed`` False); a card that cannot be tested raises
    :class:`NoCardError` or :class:`StationError`.  A verdict whose line is
    not in the log says so in ``log_error``; one whose record is not in
    ``records.jsonl`` (beside the logs) in ``record_error``.

    With ``cards`` (indexes, e.g. ``[0, 1]``) or ``all=True`` (every
    QDX5120) the boards are tested side by side and the result is a list,
    one :class:`SelftestResult` per board in the order of the cards: a board
    that could not be tested has verdict "error" (``error`` says why) instead
    of raising, so the others' verdicts are never lost; with ``all=True``
    cards of other models are there as "skipped".  No QDX5120 at all raises
    :class:`NoCardError`."""
    if isinstance(rounds, bool) or not isinstance(rounds, int) or not 1 <= rounds <= _MAX_ROUNDS:
        raise ParameterError(f"rounds {rounds!r} is not in 1..{_MAX_ROUNDS}")
    several = cards is not None or all
    if cards is not None and all:
        raise ParameterError("selftest takes cards or all=True, not both")
    if several:
        if card != 0:
            raise ParameterError("selftest takes card, or cards / all=True, not both")
        args = ["selftest", "--rounds", str(rounds)]
        if all:
            args.append("--all")
        else:
            if isinstance(cards, (str, bytes)) or not cards:
                raise ParameterError(f"cards {cards!r} is not a list of card indexes")
            indexes = [_card_index(c) for c in cards]
            if len(set(indexes)) != len(indexes):
                raise ParameterError(f"cards {list(indexes)!r} names a card twice")
            args += ["--cards", ",".join(str(i) for i in indexes)]
    else:
        _card_index(card)
        args = ["selftest", "--card", str(card), "--rounds", str(rounds)]
    if log_dir is not None:
        args += ["--log-dir", os.fspath(log_dir)]
    exit_code, document = _run(args)
    boards = document.get("boards") or []
    if several:
        if exit_code in (_PASSED, _FAILED, _NO_CARD, _LIBRARY, _NOT_LOGGED) and boards:
            return [SelftestResult(board) for board in boards]
    elif exit_code in (_PASSED, _FAILED, _NOT_LOGGED) and boards and boards[0].get("verdict") in ("passed", "failed"):
        return SelftestResult(boards[0])
    _raise_for(exit_code, document)


def walk(card: int = 0, log_dir: Optional[str] = None) -> WalkResult:
    """Runs the walking-one check on card ``card`` (which leaves the output
    word as it found it): the inputs that do not follow their outputs, with
    how they fail; the verdict is recorded in ``records.jsonl`` (in
    ``log_dir``, else the tool's "data" folder).  A card that cannot be
    tested raises :class:`NoCardError` or :class:`StationError`."""
    _card_index(card)
    args = ["walk", "--card", str(card)]
    if log_dir is not None:
        args += ["--log-dir", os.fspath(log_dir)]
    exit_code, document = _run(args)
    if exit_code in (_PASSED, _FAILED, _NOT_LOGGED) and "faults" in document:
        return WalkResult(document)
    _raise_for(exit_code, document)
