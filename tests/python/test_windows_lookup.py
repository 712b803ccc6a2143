"""How the package finds and loads qdx5120.dll and the tool on Windows,
driven here with Windows faked: os.name, sys.platform, the pointer size and
the ctypes loaders.  os.name is "nt" only inside `on_windows()`, around the
package's calls: pathlib and pytest's own reporting take it at its word."""

from __future__ import annotations

import ctypes
import os
import stat
import sys
from contextlib import contextmanager
from pathlib import Path
from typing import Any, Iterator, List, Optional, Tuple

import pytest

import qdx5120
from qdx5120 import _native, station

DEFAULT_DIRS = _native.LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
DLL_LOAD_DIR = _native.LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR


class FakeFunction:
    restype: Any = None
    argtypes: Any = None


class FakeLibrary:
    def __init__(self, name: str) -> None:
        self._name = name
        self._handle = 1

    def __getattr__(self, name: str) -> FakeFunction:
        function = FakeFunction()
        setattr(self, name, function)
        return function


class Windows:
    """Windows faked for the package; `loads` are (loader, name, winmode) in
    the order tried, `loadable` the one name that loads."""

    def __init__(self) -> None:
        self.loads: List[Tuple[str, str, Optional[int]]] = []
        self.dll_directories: List[str] = []
        self.loadable = _native.DLL

    def loader(self, kind: str) -> Any:
        def load(name: str, winmode: Optional[int] = None, **_: Any) -> FakeLibrary:
            self.loads.append((kind, name, winmode))
            if name != self.loadable:
                raise OSError(f"[WinError 126] cannot load {name}")
            return FakeLibrary(name)
        return load

    def add_dll_directory(self, folder: str) -> object:
        """Adds `folder` to `dll_directories` until the handle is closed."""
        self.dll_directories.append(folder)
        directories = self.dll_directories

        class Added:
            def close(self) -> None:
                directories.remove(folder)
        return Added()


@contextmanager
def on_windows() -> Iterator[None]:
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(os, "name", "nt")
        patch.setattr(sys, "platform", "win32")
        yield


@pytest.fixture
def windows(monkeypatch: pytest.MonkeyPatch, request: pytest.FixtureRequest) -> Iterator[Windows]:
    bits: int = getattr(request, "param", 32)
    fake = Windows()
    sizeof = ctypes.sizeof
    monkeypatch.setattr(ctypes, "sizeof", lambda t: bits // 8 if t is ctypes.c_void_p else sizeof(t))
    monkeypatch.setattr(ctypes, "CDLL", fake.loader("CDLL"))
    monkeypatch.setattr(ctypes, "WinDLL", fake.loader("WinDLL"), raising=False)
    monkeypatch.setattr(os, "add_dll_directory", fake.add_dll_directory, raising=False)
    monkeypatch.setattr(_native, "_lib", None)
    monkeypatch.setattr(_native, "_path", None)
    monkeypatch.setattr(_native, "_dll_directories", [])
    for name in ("QDX5120_LIBRARY", "QDX5120_HOME", "QDX5120_TOOL"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("ProgramFiles", "/fake/Program Files")
    yield fake


@pytest.mark.parametrize("windows, loader", [(32, "WinDLL"), (64, "CDLL")], indirect=["windows"])
def test_the_dll_is_looked_for_in_the_installation_then_by_the_system_never_the_current_folder(
        windows: Windows, loader: str) -> None:
    """32-bit Windows calls the library __stdcall (WinDLL), 64-bit its one
    convention (CDLL); every search keeps the current folder and PATH out."""
    with on_windows():
        _native.load()
        path = _native.library_path()
    assert windows.loads == [
        (loader, "/fake/Program Files/QDX5120/bin/qdx5120.dll", DEFAULT_DIRS | DLL_LOAD_DIR),
        (loader, "qdx5120.dll", DEFAULT_DIRS),
    ]
    assert path == "qdx5120.dll"
    assert _native.load().QDX5120_OpenDevice.restype is ctypes.c_void_p


@pytest.mark.parametrize("variable, value, first", [
    ("QDX5120_HOME", "{tmp}", "{tmp}/bin/qdx5120.dll"),
    ("QDX5120_LIBRARY", "{tmp}/bin", "{tmp}/bin/qdx5120.dll"),
    ("QDX5120_LIBRARY", "{tmp}/bin/qdx5120.dll", "{tmp}/bin/qdx5120.dll"),
    ("QDX5120_LIBRARY", "bin/qdx5120.dll", "{tmp}/bin/qdx5120.dll"),  # its own folder searched: a full path
])
def test_the_environment_names_the_dll_and_its_folder_joins_the_dll_search(
        windows: Windows, monkeypatch: pytest.MonkeyPatch, tmp_path: Path, variable: str, value: str,
        first: str) -> None:
    """The folder of a DLL given by path is added to the DLL search, so the
    bridge library beside it is the one loaded with it."""
    (tmp_path / "bin").mkdir()
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv(variable, value.format(tmp=tmp_path))
    dll = first.format(tmp=tmp_path)
    windows.loadable = dll
    with on_windows():
        path = _native.library_path()
    assert windows.loads == [("WinDLL", dll, DEFAULT_DIRS | DLL_LOAD_DIR)]
    assert windows.dll_directories == [str(tmp_path / "bin")]
    assert os.path.abspath(path) == dll


def test_an_installation_folder_without_the_dll_leaves_the_dll_search_as_it_was(
        windows: Windows, monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    (tmp_path / "bin").mkdir()
    monkeypatch.setenv("QDX5120_HOME", str(tmp_path))
    with on_windows():
        path = _native.library_path()
    assert [name for _, name, _ in windows.loads] == [str(tmp_path / "bin" / "qdx5120.dll"), "qdx5120.dll"]
    assert (path, windows.dll_directories) == ("qdx5120.dll", [])


def test_a_dll_found_nowhere_is_named_in_the_error(windows: Windows) -> None:
    windows.loadable = "nowhere"
    with pytest.raises(_native.LibraryNotFoundError, match=r"cannot load qdx5120\.dll .*QDX5120_LIBRARY"):
        with on_windows():
            _native.load()


def executable(path: Path) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"")
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return path


def test_the_tool_is_the_exe_beside_the_dll_then_on_path_never_in_the_current_folder(
        windows: Windows, monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    beside = executable(tmp_path / "QDX5120" / "bin" / "qdx5120.exe")
    executable(tmp_path / "QDX5120" / "bin" / "qdx5120")  # a name Windows would not run
    on_path = executable(tmp_path / "tools" / "qdx5120.exe")
    executable(tmp_path / "work" / "qdx5120.exe")
    executable(tmp_path / "work" / "rel" / "qdx5120.exe")
    monkeypatch.chdir(tmp_path / "work")
    monkeypatch.setenv("PATH", os.pathsep.join(["", ".", "rel", str(tmp_path / "empty"), str(on_path.parent)]))
    for dll, expected in [(beside.parent / "qdx5120.dll", [str(beside), str(on_path)]),
                          (tmp_path / "elsewhere" / "qdx5120.dll", [str(on_path)])]:
        monkeypatch.setattr(_native, "library_file", lambda dll=str(dll): dll)
        with on_windows():
            found = station.tool_candidates()
        assert found == expected


@pytest.mark.parametrize("system, installed, expected", [
    ("windows", False, "{tmp}/QDX5120/bin/data"),  # a build or a copied folder keeps its data beside it
    ("windows", True, "{tmp}/ProgramData/QDX5120/data"),
    ("linux", True, "{tmp}/QDX5120/bin/data"),  # the installer's file means nothing on Linux
])
def test_the_default_data_folder_of_an_installed_tool_is_the_stations(
        windows: Windows, monkeypatch: pytest.MonkeyPatch, tmp_path: Path, system: str, installed: bool,
        expected: str) -> None:
    """The tool itself takes the same folder (its data folder rule in the core)."""
    tool = executable(tmp_path / "QDX5120" / "bin" / "qdx5120.exe")
    if installed:
        (tool.parent / "installed.txt").write_text("")
    monkeypatch.setenv("QDX5120_TOOL", str(tool))
    monkeypatch.setenv("ProgramData", str(tmp_path / "ProgramData"))
    if system == "windows":
        with on_windows():
            folder = qdx5120.default_data_dir()
    else:
        folder = qdx5120.default_data_dir()
    assert folder == expected.format(tmp=tmp_path)


def test_linux_keeps_its_names_and_loader() -> None:
    system = _native.platform()
    assert (system.windows, system.library, system.tool, system.loader) == (
        False, "libqdx5120.so.1", "qdx5120", ctypes.CDLL)
