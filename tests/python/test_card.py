"""Listing and opening cards, their life time, digital I/O, raw registers
and the exceptions of the package."""

from __future__ import annotations

import gc
import json
import os
import subprocess
import sys
import threading
from pathlib import Path
from typing import Callable, Dict, Type

import pytest

import qdx5120
from conftest import FAULT_GONE, Sim


def test_cards_lists_every_model(sim: Sim) -> None:
    assert qdx5120.card_count() == 3
    assert qdx5120.cards() == [
        qdx5120.CardInfo(0, 0x5120E6B1, 1),
        qdx5120.CardInfo(1, 0x5120E6B1, 2),
        qdx5120.CardInfo(2, 0x5130E6B1, 3),
    ]
    assert [c.is_qdx5120 for c in qdx5120.cards()] == [True, True, False]
    assert repr(qdx5120.cards()[2]) == ("CardInfo(index=2, device_id=0x5130E6B1, sub_device_id=0x00000003, "
                                        "is_qdx5120=False)")


@pytest.mark.parametrize("index, error, message", [
    (2, qdx5120.ParameterError, "card 2 is not a QDX5120 (Device ID 0x5130E6B1)"),
    (3, qdx5120.NoCardError, "no card at index 3 (the library counts 3 cards)"),
    (50, qdx5120.ParameterError, "card index 50 out of range 0..49"),
    (-1, qdx5120.ParameterError, "card index -1 out of range 0..49"),
])
def test_open_refuses(sim: Sim, index: int, error: Type[qdx5120.Qdx5120Error], message: str) -> None:
    with pytest.raises(error) as e:
        qdx5120.open(index)
    assert str(e.value) == message
    assert e.value.code == qdx5120.ERR_PARAM
    # A missing card is looked up in vain; the rest are bad arguments.
    assert isinstance(e.value, LookupError) == (error is qdx5120.NoCardError)
    assert isinstance(e.value, ValueError) == (error is not qdx5120.NoCardError)
    assert sim.opens(2) == 0


# The core's cases (its tests run the same table): open() tells them in the
# same words as the tool and the program.
_OPEN_PROBLEMS = json.loads((Path(os.environ["QDX_SOURCE_DIR"]) / "tests/data/open_problems.json").read_text())
_RAISED: Dict[str, Type[qdx5120.Qdx5120Error]] = {"no card": qdx5120.NoCardError,
                                                  "other model": qdx5120.ParameterError}


@pytest.mark.parametrize("case", _OPEN_PROBLEMS, ids=[c["what"] for c in _OPEN_PROBLEMS])
def test_open_says_why_as_the_core_does(simulator: Sim, tmp_path: Path, case: Dict[str, object]) -> None:
    simulator.lib.ch365sim_reset()
    try:
        simulator.load(str(case["ini"]), tmp_path)
        index = case["index"]
        assert isinstance(index, int)
        with pytest.raises(_RAISED[str(case["problem"])]) as e:
            qdx5120.open(index)
        assert str(e.value).split("\n")[0] == case["message"]
    finally:
        simulator.lib.ch365sim_reset()


def test_device_info_of_missing_card_is_the_library_error(sim: Sim) -> None:
    with pytest.raises(qdx5120.NoCardError, match=r"QDX5120_GetDeviceInfo.*code -4") as e:
        qdx5120.device_info(3)
    assert isinstance(e.value, LookupError) and e.value.reasons == ()


def test_missing_card_carries_the_bridge_reason(simulator: Sim, tmp_path: Path) -> None:
    """With a configuration the simulator refuses there is no card, and the
    bridge says why: the error carries its line, as the tool shows it."""
    simulator.lib.ch365sim_reset()
    assert simulator.lib.ch365sim_load_config_string(b"[card.0]\nbogus = 1\n", str(tmp_path).encode()) != 0
    reason = "ch365sim: " + simulator.lib.ch365sim_last_error().decode()
    for look_up in (lambda: qdx5120.open(0), lambda: qdx5120.device_info(0)):
        with pytest.raises(LookupError) as e:
            look_up()
        assert isinstance(e.value, qdx5120.NoCardError) and not isinstance(e.value, ValueError)
        assert e.value.reasons == (reason,)
        assert str(e.value).endswith("\n" + reason)
    assert str(e.value).startswith("QDX5120_GetDeviceInfo: no card at index 0 (code -4)\n")
    simulator.lib.ch365sim_reset()


def test_card_closes_on_leaving_with_and_when_dropped(sim: Sim) -> None:
    with qdx5120.open(0) as card:
        assert sim.opens(0) == 1 and not card.closed
        assert card.base_address == 0xE000
    assert card.closed and sim.opens(0) == 0
    card.close()  # again: nothing happens
    assert sim.opens(0) == 0

    dropped = qdx5120.open(1)
    assert sim.opens(1) == 1
    del dropped
    gc.collect()
    assert sim.opens(1) == 0


CLOSED_USES: list[Callable[[qdx5120.Card], object]] = [
    lambda c: c.inputs, lambda c: c.input(0), lambda c: c.outputs,
    lambda c: setattr(c, "outputs", 1), lambda c: c.set_output(0, True),
    lambda c: c.base_address, lambda c: c.serial, lambda c: c.name,
    lambda c: setattr(c, "serial", "X"), lambda c: setattr(c, "name", "X"),
    lambda c: c.read8(0), lambda c: c.read16(0x80), lambda c: c.read32(0),
    lambda c: c.write8(0xFA, 7), lambda c: c.write16(0x30, 0), lambda c: c.write32(4, 0),
    lambda c: c.counters.read(0), lambda c: c.counters.read_all(), lambda c: c.counters.stop(),
    lambda c: c.counters.setup({}), lambda c: c.counters.link([0]), lambda c: c.counters.lock(),
    lambda c: c.counters.unlock(), lambda c: setattr(c.counters, "filter", 1),
    lambda c: c.eeprom.read(0, 1), lambda c: c.eeprom.write(0, b"x"),
    lambda c: c.__enter__(),
]


@pytest.mark.parametrize("use", CLOSED_USES)
def test_closed_card_refuses_every_use_without_the_library(sim: Sim, use: Callable[[qdx5120.Card], object]) -> None:
    card = qdx5120.open(0)
    card.close()
    sim.clear_accesses()
    with pytest.raises(qdx5120.CardClosedError, match="card 0 is closed") as e:
        use(card)
    assert e.value.code == qdx5120.ERR_PARAM
    assert sim.accesses() == 0


BAD_ARGUMENTS: list[Callable[[qdx5120.Card], object]] = [
    lambda c: c.input(32), lambda c: c.input(-1), lambda c: c.set_output(32, True),
    lambda c: setattr(c, "outputs", 1 << 32), lambda c: setattr(c, "outputs", -1),
    lambda c: c.write8(0, 0x100), lambda c: c.write16(0, 0x10000), lambda c: c.write32(0, 1 << 32),
    lambda c: c.read32(-1),
    lambda c: c.counters.read(16), lambda c: c.counters.link([8]),
    lambda c: setattr(c.counters, "filter", 256),
    lambda c: c.counters.setup({16: qdx5120.CounterSetting(1)}),
    lambda c: c.counters.setup({0: qdx5120.CounterSetting(0x10000)}),
    lambda c: c.counters.setup([None] * 15),
    lambda c: c.counters.set_all([1] * 16, terminal=[0] * 15 + [-1]),
    lambda c: c.eeprom.read(0x10000, 1), lambda c: c.eeprom.read(0, 0x10001),
    lambda c: c.eeprom.write(-1, b"x"),
    # A block may end at the last address, 0xFFFF, but not wrap to 0.
    lambda c: c.eeprom.read(0xFFFF, 2), lambda c: c.eeprom.read(0xF000, 0x1001),
    lambda c: c.eeprom.write(0xFFFF, b"xy"), lambda c: c.eeprom.write(2, bytes(0xFFFF)),
    lambda c: setattr(c, "serial", "S" * 20),
    lambda c: setattr(c, "name", "测试测试测试测试测试"),  # 20 bytes in GBK
    lambda c: setattr(c, "name", "\u20ac"),  # not a GBK double-byte character
    lambda c: setattr(c, "name", "A\0B"),
    lambda c: setattr(c, "serial", "\u00e9t\u00e9\u0301"),  # no GBK form
    # A serial number is 1..19 characters of printable ASCII without spaces.
    lambda c: setattr(c, "serial", ""), lambda c: setattr(c, "serial", "SN 01"),
    lambda c: setattr(c, "serial", "板卡01"), lambda c: setattr(c, "serial", "SN\t1"),
    # A state is 1 or 0 when it is a number.
    lambda c: c.set_output(1, 2), lambda c: c.set_output(1, -1),
    lambda c: c.counters.setup({0: qdx5120.CounterSetting(1, enable=2)}),
    lambda c: c.counters.set_all([0] * 15 + [2]),
]


@pytest.mark.parametrize("call", BAD_ARGUMENTS)
def test_bad_arguments_are_refused_before_the_library(card: qdx5120.Card, sim: Sim,
                                                      call: Callable[[qdx5120.Card], object]) -> None:
    sim.clear_accesses()
    with pytest.raises(qdx5120.ParameterError) as e:
        call(card)
    assert e.value.code == qdx5120.ERR_PARAM
    assert isinstance(e.value, ValueError)
    assert sim.accesses() == 0


WRONG_TYPES: list[Callable[[qdx5120.Card], object]] = [
    lambda c: c.input("3"), lambda c: c.set_output(True, 1), lambda c: qdx5120.open("0"),
    lambda c: c.eeprom.write(0, 5), lambda c: c.eeprom.write(0, "text"),
    lambda c: setattr(c, "name", b"QDX"), lambda c: setattr(c, "serial", None),
    # An on/off state is True, False, 1 or 0: nothing that merely looks true.
    lambda c: c.set_output(1, "off"), lambda c: c.set_output(1, "on"), lambda c: c.set_output(1, None),
    lambda c: c.set_output(1, 1.0), lambda c: c.set_output(1, [0]),
    lambda c: c.counters.setup({0: qdx5120.CounterSetting(1, enable="no")}),
    lambda c: c.counters.setup({0: qdx5120.CounterSetting(1, output=None)}),
    lambda c: c.counters.set_all(["1"] * 16), lambda c: c.counters.set_all([1] * 16, source=[0.0] * 16),
    lambda c: c.counters.read_all(latch="no"),
    # Numbers are ints, and arguments of the wrong kind are named.
    lambda c: setattr(c, "outputs", "1"), lambda c: setattr(c, "outputs", 1.0),
    lambda c: setattr(c, "outputs", None), lambda c: c.write8(0, "1"),
    lambda c: setattr(c.counters, "filter", 1.5), lambda c: c.counters.setup(5),
    lambda c: c.counters.setup([5] * 16), lambda c: c.counters.set_all(5),
    lambda c: c.counters.link(5), lambda c: c.counters.link("01"),
]


@pytest.mark.parametrize("call", WRONG_TYPES)
def test_wrong_types_are_type_errors(card: qdx5120.Card, sim: Sim, call: Callable[[qdx5120.Card], object]) -> None:
    outputs = card.outputs
    sim.clear_accesses()
    with pytest.raises(TypeError, match=r"^[\w -]+ must be .+, not \w+$"):  # in the package's words
        call(card)
    assert sim.accesses() == 0
    assert card.outputs == outputs


def test_states_are_bools_or_one_and_zero(card: qdx5120.Card, sim: Sim) -> None:
    for on, off in ((True, False), (1, 0)):
        card.set_output(7, on)
        assert card.outputs == 1 << 7
        card.set_output(7, off)
        assert card.outputs == 0
    card.counters.setup({0: qdx5120.CounterSetting(1, enable=1, external=0, output=1)})
    card.counters.set_all([1, 0] * 8, source=[False] * 16, output=[True, 0] * 8)
    assert (sim.peek(0, 0x30, 2), sim.peek(0, 0x38, 2)) == (0x5555, 0x5555)


def test_loopback_inputs_read_the_complement_of_the_outputs(card: qdx5120.Card) -> None:
    card.outputs = 0x12345678
    assert card.outputs == 0x12345678
    assert card.inputs == 0xEDCBA987
    assert [card.input(b) for b in (0, 3, 31)] == [True, False, True]
    card.set_output(31, True)
    card.set_output(3, False)
    assert card.outputs == 0x92345670
    assert card.input(31) is False and card.input(3) is True


def test_open_inputs_read_zero(sim: Sim) -> None:
    with qdx5120.open(1) as card:
        card.outputs = 0xFFFFFFFF
        assert card.inputs == 0


def test_raw_registers(card: qdx5120.Card, sim: Sim) -> None:
    assert card.read32(0x40) == qdx5120.DEVICE_ID
    assert card.read32(0x6C) == 1
    card.write32(0x04, 0xFFFFFFFF)  # wider than a C int: passed as its bit pattern
    assert card.read32(0x04) == 0xFFFFFFFF and card.inputs == 0
    card.write16(0x2C, 0xBEEF)
    card.write8(0x4C, 0xA5)
    assert (sim.peek(0, 0x2C, 2), sim.peek(0, 0x4C, 1)) == (0xBEEF, 0xA5)
    assert card.read8(0x17) in range(256) and card.read16(0x82) == 0



def test_raw_reads_of_a_card_gone_give_all_ones(card: qdx5120.Card, sim: Sim) -> None:
    sim.fault(0, FAULT_GONE)
    assert (card.read8(0x40), card.read16(0x40), card.read32(0x40)) == (0xFF, 0xFFFF, 0xFFFFFFFF)
@pytest.mark.parametrize("write", [
    lambda c: setattr(c, "outputs", 1),
    lambda c: c.set_output(0, True),
    lambda c: c.write32(4, 1),
])
def test_refused_write_raises(card: qdx5120.Card, sim: Sim, write: Callable[[qdx5120.Card], object]) -> None:
    sim.refuse_write(0, 0x04)
    with pytest.raises(qdx5120.WriteRefusedError, match="code -3") as e:
        write(card)
    assert e.value.code == qdx5120.ERR_WRITE
    assert isinstance(e.value, qdx5120.Qdx5120Error)


def test_last_error_word_reads_zero(card: qdx5120.Card, sim: Sim) -> None:
    sim.refuse_write(0, 0x04)
    with pytest.raises(qdx5120.WriteRefusedError):
        card.outputs = 1
    assert qdx5120.last_error() == 0
    qdx5120.clear_last_error()
    assert qdx5120.last_error() == 0


def test_threads_reading_words_of_one_card_each_get_their_own(card: qdx5120.Card) -> None:
    """Two threads read the input and the output word of one card at once:
    each gets its own word, never the other's (the card reads both through
    one result word)."""
    card.outputs = 0x0000FFFF
    wrong: Dict[str, int] = {}

    def read(name: str, expected: int) -> None:
        for _ in range(20000):
            word = card.inputs if name == "inputs" else card.outputs
            if word != expected:
                wrong[name] = word
                return

    threads = [threading.Thread(target=read, args=("inputs", 0xFFFF0000)),
               threading.Thread(target=read, args=("outputs", 0x0000FFFF))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == {}


def test_close_waits_for_a_call_under_way(card: qdx5120.Card, sim: Sim) -> None:
    """close() from another thread while a long EEPROM read runs: the read
    ends whole on the open card, and only then is the card closed (without
    the wait the library's handle was freed under the running read)."""
    whole = card.eeprom.read(0, qdx5120.EEPROM_END)
    outcome: Dict[str, object] = {}

    def read() -> None:
        try:
            outcome["data"] = card.eeprom.read(0, qdx5120.EEPROM_END)
        except Exception as e:  # noqa: BLE001 - the test shows it
            outcome["error"] = e

    sim.clear_accesses()
    reader = threading.Thread(target=read)
    reader.start()
    while sim.accesses() == 0 and reader.is_alive():
        pass
    card.close()
    accesses_at_close = sim.accesses()
    reader.join()
    assert "error" not in outcome
    assert outcome["data"] == whole
    assert sim.accesses() == accesses_at_close
    assert card.closed and sim.opens(0) == 0


def test_a_card_another_program_holds_is_not_opened(simulator: Sim, tmp_path: Path) -> None:
    """A card that another process drives counts and identifies, but open()
    refuses it, each time, naming the holder, as the tool does."""
    ini = "[sim]\nstate_dir = state\n[card.0]\ndevice_id = 0x5120E6B1\nwiring = loopback\n"
    (tmp_path / "cards.ini").write_text(ini)
    holder = subprocess.Popen(
        [sys.executable, "-c", "import qdx5120, sys\nc = qdx5120.open(0)\nprint('held', flush=True)\nsys.stdin.read()"],
        env={**os.environ, "CH365_SIM_CONFIG": str(tmp_path / "cards.ini")},
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout is not None and holder.stdout.readline() == "held\n"
        simulator.lib.ch365sim_reset()
        simulator.load(ini, tmp_path)
        assert qdx5120.card_count() == 1 and qdx5120.device_info(0).is_qdx5120
        for _ in range(2):
            with pytest.raises(qdx5120.NoCardError, match=rf"card 0 cannot be used: .* is in use by process "
                               rf"{holder.pid} \(python") as caught:
                qdx5120.open(0)
            said, reasons = str(caught.value), caught.value.reasons
            assert reasons and said.count(reasons[0]) == 1, f"the bridge's line is said once: {said}"
        holder.communicate("")
        with qdx5120.open(0) as card:
            card.outputs = 0x12345678
            assert card.inputs == 0xEDCBA987, "the card is free once its holder has ended"
    finally:
        if holder.poll() is None:
            holder.kill()
            holder.wait()
        simulator.lib.ch365sim_reset()
