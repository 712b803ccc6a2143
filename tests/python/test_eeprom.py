"""The EEPROM and the board's serial number and name."""

from __future__ import annotations

import pytest

import qdx5120
from conftest import FAULT_EEPROM_ALWAYS_BUSY, FAULT_EEPROM_NEVER_READY, Sim


def test_demo_identity_and_a_blank_card(sim: Sim) -> None:
    with qdx5120.open(0) as card:
        assert (card.serial, card.name) == ("SIM0001", "QDX5120")
    with qdx5120.open(1) as blank:
        assert (blank.serial, blank.name) == ("", "")


@pytest.mark.parametrize("serial, name", [
    ("SN2024-0042", "IO-CARD"),
    ("S" * 19, "测试卡01"),   # the longest serial number; a GBK name
    ("", "板卡名称九个字符A01"),  # empty; 19 bytes of GBK
])
def test_identity_round_trip_across_reopen(sim: Sim, serial: str, name: str) -> None:
    with qdx5120.open(0) as card:
        card.serial = serial
        card.name = name
    with qdx5120.open(0) as card:
        assert (card.serial, card.name) == (serial, name)
        assert card.eeprom.read(20, len(name.encode("gbk")) + 1) == name.encode("gbk") + b"\0"


@pytest.mark.parametrize("record, text", [
    (b"AB\0DEFG\0", "AB"),              # a shorter text over a longer one
    (b"\xff" * 20, ""),                  # blank
    (b"SN 01\0", "SN"),                  # a space ends it, as in the library's reader
    (b"A" * 20, "A" * 20),               # no terminating zero
    ("测试".encode("gbk") + b"\0", "测试"),
    (b"AB\xb0\0", "AB"),                 # a GBK lead byte without its second byte
    (b"AB\x80CD\0", "AB"),               # not GBK
    (b"AB\xa1\x40CD\0", "AB"),           # a pair that GBK leaves unassigned
])
def test_reading_a_record(card: qdx5120.Card, sim: Sim, record: bytes, text: str) -> None:
    sim.poke_eeprom(0, 0, record)
    assert card.serial == text


def test_raw_bytes_round_trip_and_wrap(sim: Sim, card: qdx5120.Card) -> None:
    card.eeprom.write(100, bytes([0, 1, 0x7F, 0xFE]))
    assert card.eeprom.read(100, 4) == bytes([0, 1, 0x7F, 0xFE])
    card.eeprom.write(0xFFFF, b"xy")  # 0xFFFF, then 0x0000
    assert card.eeprom.read(0, 1) == b"y"
    assert card.eeprom.read(0xFFFF, 2) == b"xy"
    assert card.eeprom.read(5, 0) == b""


def test_read_time_out(card: qdx5120.Card, sim: Sim) -> None:
    sim.fault(0, FAULT_EEPROM_NEVER_READY)
    for read in (lambda: card.serial, lambda: card.name, lambda: card.eeprom.read(0, 1)):
        with pytest.raises(qdx5120.EepromTimeoutError, match="code -2") as e:
            read()
        assert e.value.code == qdx5120.ERR_TIMEOUT


def test_write_time_out(card: qdx5120.Card, sim: Sim) -> None:
    sim.fault(0, FAULT_EEPROM_ALWAYS_BUSY)
    with pytest.raises(qdx5120.EepromTimeoutError) as e:
        card.serial = "SIM0002"
    assert e.value.code == qdx5120.ERR_TIMEOUT


def test_refused_address_write(card: qdx5120.Card, sim: Sim) -> None:
    sim.refuse_write(0, 0x14)
    for call in (lambda: card.serial, lambda: setattr(card, "name", "X"),
                 lambda: card.eeprom.write(0, b"x")):
        with pytest.raises(qdx5120.WriteRefusedError):
            call()
