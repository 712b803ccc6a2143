"""The counters over the simulated card's clock, moved on by the tests."""

from __future__ import annotations

import pytest

import qdx5120
from conftest import Sim
from qdx5120 import CounterSetting

LOCK_REGISTER = 0x34


@pytest.fixture(autouse=True)
def still_clock(sim: Sim) -> None:
    """Only the tests move the clock, so the counts are exact."""
    sim.step_us(0)


def test_internal_and_external_sources_count_over_time(card: qdx5120.Card, sim: Sim) -> None:
    card.counters.setup({
        0: CounterSetting(terminal=999),                 # 1 kHz internal clock, wraps every second
        5: CounterSetting(terminal=1000, external=True),  # the demo card's 100 Hz external input
    })
    sim.advance_ms(2500)
    counts = card.counters.read_all()
    assert (counts[0], counts[5]) == (500, 250)
    assert counts.count(0) == 14  # the counters that were left off
    assert card.counters.read(0) == 500


def test_sixteen_entry_setup_and_stop(card: qdx5120.Card, sim: Sim) -> None:
    table = [CounterSetting(terminal=0xFFFF, enable=(n % 2 == 0)) for n in range(16)]
    card.counters.setup(table)
    assert sim.peek(0, 0x30, 2) == 0x5555
    sim.advance_ms(300)
    assert card.counters.read_all(latch=False) == [300, 0] * 8
    card.counters.stop()
    sim.advance_ms(300)
    assert card.counters.read(14) == 300


def test_cascaded_pair_counts_wraps(card: qdx5120.Card, sim: Sim) -> None:
    card.counters.link([1])
    assert sim.peek(0, 0x3C, 1) == 0b10
    card.counters.setup({2: CounterSetting(terminal=9), 3: CounterSetting(terminal=0xFFFF)})
    sim.advance_ms(1000)
    assert card.counters.read_all()[2:4] == [0, 100]
    card.counters.link(())
    assert sim.peek(0, 0x3C, 1) == 0


def test_latch_holds_the_counts_until_released(card: qdx5120.Card, sim: Sim) -> None:
    card.counters.setup({0: CounterSetting(terminal=0xFFFF)})
    sim.advance_ms(100)
    card.counters.lock()
    sim.advance_ms(100)
    assert card.counters.read(0) == 100
    card.counters.unlock()
    assert card.counters.read(0) == 200


def test_read_all_releases_the_latch_when_a_read_fails(card: qdx5120.Card, sim: Sim) -> None:
    assert card.counters.read_all() == [0] * 16
    assert sim.peek(0, LOCK_REGISTER, 1) == 0
    sim.refuse_write(0, LOCK_REGISTER)
    with pytest.raises(qdx5120.WriteRefusedError):
        card.counters.read_all()


def test_set_all_leaves_omitted_registers(card: qdx5120.Card, sim: Sim) -> None:
    card.counters.set_all([1] * 16, source=[1] * 16, terminal=list(range(16)), output=[1] * 16)
    card.counters.set_all([0] * 16)
    assert (sim.peek(0, 0x30, 2), sim.peek(0, 0x2C, 2), sim.peek(0, 0x38, 2)) == (0, 0xFFFF, 0xFFFF)


def test_filter_is_write_only(card: qdx5120.Card, sim: Sim) -> None:
    card.counters.filter = 0x7F
    assert sim.peek(0, 0x4C, 1) == 0x7F
    with pytest.raises(AttributeError):
        card.counters.filter  # noqa: B018


def test_refused_enable_write_raises(card: qdx5120.Card, sim: Sim) -> None:
    sim.refuse_write(0, 0x30)
    with pytest.raises(qdx5120.WriteRefusedError):
        card.counters.setup({0: CounterSetting(1)})
    with pytest.raises(qdx5120.WriteRefusedError):
        card.counters.stop()
