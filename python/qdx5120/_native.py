"""Finding and loading libqdx5120.so.1, and the prototypes of its functions.

Where the library is looked for, first match wins:

1. ``QDX5120_LIBRARY`` in the environment: the library file, or the folder
   that holds ``libqdx5120.so.1``.  When it is set, nothing else is tried.
2. Beside the package: ``cmake --install`` writes ``_install.py`` into the
   package with the library folder of the same installation.
3. A source checkout: the package imported from ``python/`` of a built
   checkout takes ``build/bin/`` of that checkout.
4. The dynamic loader's normal search (``LD_LIBRARY_PATH``, the ld.so cache,
   the system's library folders).

The library is loaded on first use, so importing the package always works.
"""

from __future__ import annotations

import os
from _thread import allocate_lock

from .errors import LibraryNotFoundError

# An import of the package stays light (tests/python/test_import.py): ctypes
# is imported where the library is loaded and called, typing by the type
# checker only.
TYPE_CHECKING = False
if TYPE_CHECKING:
    import ctypes
    from typing import Any, Dict, List, Optional, Tuple

SONAME = "libqdx5120.so.1"
ENV_LIBRARY = "QDX5120_LIBRARY"

_PACKAGE_DIR = os.path.dirname(os.path.realpath(__file__))

def _prototypes() -> Dict[str, Tuple[Any, List[Any]]]:
    """name: (result type, argument types)"""
    from ctypes import POINTER, c_char_p, c_int32, c_uint8, c_uint16, c_uint32, c_void_p

    return {
        "QDX5120_GetCardCount": (c_int32, []),
        "QDX5120_GetDeviceInfo": (c_int32, [c_uint32, POINTER(c_uint32), POINTER(c_uint32)]),
        "QDX5120_OpenDevice": (c_void_p, [c_uint32]),
        "QDX5120_CloseDevice": (c_int32, [c_void_p]),
        "QDX5120_GetBaseAddr": (c_int32, [c_void_p]),
        "QDX5120_ReadB": (c_uint8, [c_void_p, c_uint32]),
        "QDX5120_ReadW": (c_uint16, [c_void_p, c_uint32]),
        "QDX5120_ReadD": (c_uint32, [c_void_p, c_uint32]),
        "QDX5120_WriteB": (c_int32, [c_void_p, c_uint32, c_int32]),
        "QDX5120_WriteW": (c_int32, [c_void_p, c_uint32, c_int32]),
        "QDX5120_WriteD": (c_int32, [c_void_p, c_uint32, c_int32]),
        "QDX5120_GetLastErr": (c_int32, []),
        "QDX5120_ClearLastErr": (None, []),
        "QDX5120_DIBit": (c_int32, [c_void_p, c_uint32]),
        "QDX5120_DIAll": (c_int32, [c_void_p, POINTER(c_uint32)]),
        "QDX5120_DOAll": (c_int32, [c_void_p, c_uint32]),
        "QDX5120_GetLastDO": (c_int32, [c_void_p, POINTER(c_uint32)]),
        "QDX5120_DOBit": (c_int32, [c_void_p, c_uint32, c_int32]),
        "QDX5120_CTSetAll": (c_int32, [c_void_p] + [POINTER(c_int32)] * 4),
        "QDX5120_CTRead": (c_int32, [c_void_p, c_uint32, POINTER(c_uint32)]),
        "QDX5120_CTStopAll": (c_int32, [c_void_p, c_int32]),
        "QDX5120_CTLockAll": (c_int32, [c_void_p]),
        "QDX5120_CTUnlockAll": (c_int32, [c_void_p]),
        "QDX5120_CTSetFilterInx": (c_int32, [c_void_p, c_int32]),
        "QDX5120_CTSetLinkAll": (c_int32, [c_void_p, POINTER(c_int32)]),
        "QDX5120_RomWriteBytes": (c_int32, [c_void_p, c_int32, c_uint32, c_char_p]),
        "QDX5120_RomReadBytes": (c_int32, [c_void_p, c_int32, c_uint32, c_char_p]),
        "QDX5120_WriteSerialNO": (c_int32, [c_void_p, c_uint32, c_char_p]),
        "QDX5120_WriteName": (c_int32, [c_void_p, c_uint32, c_char_p]),
        "QDX5120_ReadSerialNO": (c_int32, [c_void_p, POINTER(c_int32), c_char_p]),
        "QDX5120_ReadName": (c_int32, [c_void_p, POINTER(c_int32), c_char_p]),
    }

# The bridge library's, reached through the card library, which depends on
# it; a bridge library without them is fine too.
_DIAGNOSTICS = "ch365hw_diagnostics"
_CARD_HOLDER = "ch365hw_card_holder"

_lock = allocate_lock()
_lib: Optional[ctypes.CDLL] = None
_path: Optional[str] = None


def candidates() -> List[str]:
    """The places the library is looked for, in order (see the module text)."""
    env = os.environ.get(ENV_LIBRARY)
    if env:
        return [os.path.join(env, SONAME) if os.path.isdir(env) else env]
    import importlib

    found = []
    try:
        libdir: str = importlib.import_module("._install", __package__).LIBDIR  # by cmake --install
        found.append(os.path.realpath(os.path.join(_PACKAGE_DIR, libdir, SONAME)))
    except ImportError:
        source = os.path.dirname(_PACKAGE_DIR)
        checkout = os.path.join(os.path.dirname(source), "build", "bin", SONAME)
        if os.path.basename(source) == "python" and os.path.exists(checkout):
            found.append(checkout)
    found.append(SONAME)
    return found


def load() -> ctypes.CDLL:
    """The loaded library with its prototypes set; loads it on the first call."""
    global _lib, _path
    with _lock:
        if _lib is None:
            import ctypes

            errors = []
            for candidate in candidates():
                try:
                    lib = ctypes.CDLL(candidate)
                except OSError as e:
                    errors.append(f"{candidate}: {e}")
                    continue
                for name, (restype, argtypes) in _prototypes().items():
                    function = getattr(lib, name)
                    function.restype = restype
                    function.argtypes = argtypes
                if hasattr(lib, _DIAGNOSTICS):
                    function = getattr(lib, _DIAGNOSTICS)
                    function.restype = ctypes.c_size_t
                    function.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
                if hasattr(lib, _CARD_HOLDER):
                    function = getattr(lib, _CARD_HOLDER)
                    function.restype = ctypes.c_size_t
                    function.argtypes = [ctypes.c_uint, ctypes.c_char_p, ctypes.c_size_t]
                _lib, _path = lib, candidate
                break
            else:
                raise LibraryNotFoundError(
                    f"cannot load {SONAME} (set {ENV_LIBRARY} to its path): " + "; ".join(errors))
        return _lib


def library_path() -> str:
    """Where the card library ``libqdx5120.so.1`` was loaded from, as it was
    given to the loader: a path, or the bare file name when the dynamic
    loader's own search found it (:func:`library_file` gives the file).
    Loads the library on the first call."""
    load()
    assert _path is not None
    return _path


path = library_path


def _text(name: str, *args: int) -> str:
    """What the bridge library's snprintf-like function ``name`` tells;
    empty when the bridge library has no such function."""
    lib = load()
    if not hasattr(lib, name):
        return ""
    import ctypes

    function = getattr(lib, name)
    size = int(function(*args, None, 0)) + 1
    buffer = ctypes.create_string_buffer(size)
    length = min(int(function(*args, buffer, size)), size - 1)
    return buffer.raw[:length].decode("utf-8", "backslashreplace")


def library_file() -> str:
    """The file of the loaded card library, its links resolved, also when the
    dynamic loader's search found it by name."""
    lib = load()
    import ctypes

    class DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]

    found = _path or SONAME
    try:
        dladdr = ctypes.CDLL(None).dladdr
        dladdr.restype = ctypes.c_int
        dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
        info = DlInfo()
        if dladdr(ctypes.cast(lib.QDX5120_GetCardCount, ctypes.c_void_p), ctypes.byref(info)) and info.dli_fname:
            found = os.fsdecode(info.dli_fname)
    except AttributeError:  # a C library without dladdr: the path given to the loader
        pass
    return os.path.realpath(found)


def diagnostics() -> List[str]:
    """The bridge library's lines on why cards are missing or unusable, as
    the tool and the program show them; empty when it has none."""
    return [line for line in _text(_DIAGNOSTICS).splitlines() if line]


def card_holder(index: int) -> str:
    """Who holds card ``index``, which this process has open, so that it
    reaches only the card's identity: "process N (name)", or "another
    program"; empty when this process may use the card (or the bridge
    library does not tell)."""
    return _text(_CARD_HOLDER, index)
