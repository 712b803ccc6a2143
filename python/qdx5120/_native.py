"""Finding and loading the card library, and the prototypes of its functions.

Where the library (``libqdx5120.so.1``) is looked for, first match wins:

1. ``QDX5120_LIBRARY`` in the environment: the library file, or the folder
   that holds ``libqdx5120.so.1``.  When it is set, nothing else is tried.
2. Beside the package: ``cmake --install`` writes ``_install.py`` into the
   package with the library folder of the same installation.
3. A source checkout: the package imported from ``python/`` of a built
   checkout takes ``build/bin/`` of that checkout.
4. The dynamic loader's normal search (``LD_LIBRARY_PATH``, the ld.so cache,
   the system's library folders).

On Windows the library is ``qdx5120.dll``, looked for in the same order:

1. ``QDX5120_LIBRARY``: the DLL, or the folder that holds it.
2. The installation: ``bin`` in the folder named by ``QDX5120_HOME``, else
   in ``%ProgramFiles%\\QDX5120`` (a 32-bit Python is given the 32-bit
   Program Files).
3. The system's DLL search without the current folder and without ``PATH``
   (``LOAD_LIBRARY_SEARCH_DEFAULT_DIRS``).

A DLL found by path has its folder added to the DLL search
(``os.add_dll_directory``), so that the bridge library ``CH365DLL.dll``
beside it is the one loaded.  Its functions are ``__stdcall`` on 32-bit
Windows (``ctypes.WinDLL``) and use the one convention of 64-bit Windows
(``ctypes.CDLL``).  :func:`platform` holds these choices.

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
    from typing import Any, Callable, Dict, List, Optional, Tuple

SONAME = "libqdx5120.so.1"
DLL = "qdx5120.dll"
ENV_LIBRARY = "QDX5120_LIBRARY"
ENV_HOME = "QDX5120_HOME"

# LoadLibraryEx's search flags: the DLL's own folder (for a DLL given by
# path), then the application's folder, System32 and the folders added by
# os.add_dll_directory; never the current folder nor PATH.
LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR = 0x00000100
LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x00001000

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


class Platform:
    """What differs between Linux and Windows in finding and loading the
    card library and the tool beside it."""

    def __init__(self, windows: bool, library: str, tool: str, loader: Callable[..., ctypes.CDLL]) -> None:
        self.windows = windows
        self.library = library  # the library's file name
        self.tool = tool  # the tool's file name
        self.loader = loader  # ctypes.CDLL, or ctypes.WinDLL for __stdcall

    def open(self, candidate: str) -> ctypes.CDLL:
        """The library loaded from ``candidate`` (a path or a bare name)."""
        if not self.windows:
            return self.loader(candidate)
        # The search flags given, ctypes passes the name on as it is; the
        # DLL's own folder is searched only for a full path.
        winmode = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
        added = None
        if os.path.dirname(candidate):
            winmode |= LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
            candidate = os.path.abspath(candidate)
            folder = os.path.dirname(candidate)
            if os.path.isdir(folder):
                added = getattr(os, "add_dll_directory")(folder)
        try:
            lib = self.loader(candidate, winmode=winmode)
        except OSError:
            if added is not None:  # a folder without the library stays out of the search
                added.close()
            raise
        if added is not None:
            _dll_directories.append(added)
        return lib


# The folders added to the DLL search: each stays added while its handle lives.
_dll_directories: List[Any] = []


def platform() -> Platform:
    """This system's :class:`Platform`."""
    import ctypes

    if os.name != "nt":
        return Platform(False, SONAME, "qdx5120", ctypes.CDLL)
    stdcall = ctypes.sizeof(ctypes.c_void_p) == 4
    loader: Callable[..., ctypes.CDLL] = getattr(ctypes, "WinDLL") if stdcall else ctypes.CDLL
    return Platform(True, DLL, "qdx5120.exe", loader)


def candidates() -> List[str]:
    """The places the library is looked for, in order (see the module text)."""
    system = platform()
    env = os.environ.get(ENV_LIBRARY)
    if env:
        return [os.path.join(env, system.library) if os.path.isdir(env) else env]
    if system.windows:
        home = os.environ.get(ENV_HOME) or os.path.join(
            os.environ.get("ProgramFiles") or "C:\\Program Files", "QDX5120")
        return [os.path.join(home, "bin", DLL), DLL]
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

            system = platform()
            errors = []
            for candidate in candidates():
                try:
                    lib = system.open(candidate)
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
                    f"cannot load {system.library} (set {ENV_LIBRARY} to its path): " + "; ".join(errors))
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
    if os.name == "nt":
        module_file_name = getattr(ctypes, "WinDLL")("kernel32").GetModuleFileNameW
        module_file_name.restype = ctypes.c_uint32
        module_file_name.argtypes = [ctypes.c_void_p, ctypes.c_wchar_p, ctypes.c_uint32]
        buffer = ctypes.create_unicode_buffer(32768)
        if module_file_name(lib._handle, buffer, len(buffer)):
            found = buffer.value
        return os.path.realpath(found)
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
