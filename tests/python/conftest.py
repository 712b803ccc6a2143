"""Fixtures of the Python package's tests: the simulated cards of
libCH365DLL, driven through its control functions (bridge/include/ch365sim.h)."""

from __future__ import annotations

import ctypes
import os
from ctypes import c_char_p, c_int, c_int32, c_uint32, c_uint64
from pathlib import Path
from typing import Iterator

import pytest

import qdx5120
from qdx5120 import _native

SOURCE_DIR = Path(os.environ.get("QDX_SOURCE_DIR", Path(__file__).resolve().parents[2]))
DEMO_INI = SOURCE_DIR / "sim" / "demo.ini"

READS, WRITES, ALL = 0, 1, -1
FAULT_GONE, FAULT_EEPROM_NEVER_READY, FAULT_EEPROM_ALWAYS_BUSY = 1, 2, 3


class Sim:
    """The simulator inside the libCH365DLL that the card library loaded."""

    def __init__(self) -> None:
        _native.load()
        # The bridge library is already loaded as the card library's
        # dependency; RTLD_NOLOAD makes sure this is that very copy.
        self.lib = ctypes.CDLL("libCH365DLL.so.1", mode=os.RTLD_NOLOAD | os.RTLD_NOW)
        for name, res, args in [
            ("ch365sim_reset", None, []),
            ("ch365sim_load_config_string", c_int, [c_char_p, c_char_p]),
            ("ch365sim_last_error", c_char_p, []),
            ("ch365sim_use_virtual_clock", None, [c_int]),
            ("ch365sim_advance_us", c_int, [c_uint64]),
            ("ch365sim_set_clock_step_us", None, [c_uint32]),
            ("ch365sim_reg_peek", c_int, [c_uint32, c_uint32, c_uint32, ctypes.POINTER(c_uint32)]),
            ("ch365sim_eeprom_poke", c_int, [c_uint32, c_uint32, c_char_p, ctypes.c_size_t]),
            ("ch365sim_set_fault", c_int, [c_uint32, c_int, c_int]),
            ("ch365sim_refuse_write", c_int, [c_uint32, c_uint32, c_int]),
            ("ch365sim_access_count", c_uint64, [c_uint32, c_int, c_int32]),
            ("ch365sim_clear_access_counts", c_int, [c_uint32]),
            ("ch365sim_open_count", c_int, [c_uint32]),
        ]:
            f = getattr(self.lib, name)
            f.restype, f.argtypes = res, args

    def load(self, ini: str, base_dir: Path) -> None:
        if self.lib.ch365sim_load_config_string(ini.encode(), str(base_dir).encode()) != 0:
            raise RuntimeError(self.lib.ch365sim_last_error().decode())

    def advance_ms(self, ms: int) -> None:
        assert self.lib.ch365sim_advance_us(ms * 1000) == 0

    def step_us(self, us: int) -> None:
        """Every register access moves the virtual clock on by us."""
        self.lib.ch365sim_set_clock_step_us(us)

    def peek(self, index: int, offset: int, width: int) -> int:
        value = c_uint32()
        assert self.lib.ch365sim_reg_peek(index, offset, width, ctypes.byref(value)) == 0
        return value.value

    def poke_eeprom(self, index: int, address: int, data: bytes) -> None:
        assert self.lib.ch365sim_eeprom_poke(index, address, data, len(data)) == 0

    def fault(self, index: int, fault: int, on: bool = True) -> None:
        assert self.lib.ch365sim_set_fault(index, fault, int(on)) == 0

    def refuse_write(self, index: int, offset: int, on: bool = True) -> None:
        assert self.lib.ch365sim_refuse_write(index, offset, int(on)) == 0

    def accesses(self, index: int = 0) -> int:
        """Bridge reads and writes at the card since the counts were cleared."""
        return (self.lib.ch365sim_access_count(index, READS, ALL)
                + self.lib.ch365sim_access_count(index, WRITES, ALL))

    def clear_accesses(self, index: int = 0) -> None:
        self.lib.ch365sim_clear_access_counts(index)

    def opens(self, index: int = 0) -> int:
        return int(self.lib.ch365sim_open_count(index))


@pytest.fixture(scope="session")
def simulator() -> Sim:
    return Sim()


@pytest.fixture
def sim(simulator: Sim, tmp_path: Path) -> Iterator[Sim]:
    """The demo cards with their EEPROM images in a fresh folder, on a
    virtual clock that moves when a test moves it and 100 us at every
    register access: an EEPROM read is ready at the first poll and a write
    cycle ends after 50, long before the library's time limits, however
    busy the machine."""
    simulator.lib.ch365sim_reset()
    simulator.lib.ch365sim_use_virtual_clock(1)
    simulator.step_us(100)
    simulator.load(DEMO_INI.read_text(), tmp_path)
    yield simulator
    simulator.lib.ch365sim_reset()


@pytest.fixture
def card(sim: Sim) -> Iterator[qdx5120.Card]:
    """Demo card 0 (loopback fixture, serial number SIM0001), open."""
    with qdx5120.open(0) as c:
        yield c
