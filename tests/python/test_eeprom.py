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
    ("A", "板卡名称九个字符A01"),  # the shortest serial number; 19 bytes of GBK
    ("!~", "QDX 5120\t(2)"),  # a name may hold spaces and control characters
    ("SN3", ""),               # the empty name clears the record
])
def test_identity_round_trip_across_reopen(sim: Sim, serial: str, name: str) -> None:
    with qdx5120.open(0) as card:
        card.serial = serial
        card.name = name
    with qdx5120.open(0) as card:
        assert (card.serial, card.name) == (serial, name)
        assert card.eeprom.read(20, len(name.encode("gbk")) + 1) == name.encode("gbk") + b"\0"


@pytest.mark.parametrize("record, serial, name", [
    # The serial number is what the library's reader gives, as in the tool
    # and the program: the printable ASCII without spaces at the start.  The
    # name is the whole record up to its zero, decoded from GBK.
    (b"AB\0DEFG\0", "AB", "AB"),             # a shorter text over a longer one
    (b"\xff" * 20, "", ""),                    # blank
    (b"SN 01\0", "SN", "SN 01"),               # a space ends the reader's text
    (b"A" * 20, "A" * 20, "A" * 20),           # no terminating zero
    ("测试".encode("gbk") + b"\0", "", "测试"),  # a GBK name; the reader stops at once
    (b"AB\xb0\0", "AB", "AB\ufffd"),          # a GBK lead byte without its second byte
    (b"AB\x80CD\0", "AB", "AB\ufffdCD"),       # not GBK
    (b"AB\xa1\x40CD\0", "AB", "AB\ufffd@CD"),  # a pair that GBK leaves unassigned
])
def test_reading_a_record(card: qdx5120.Card, sim: Sim, record: bytes, serial: str, name: str) -> None:
    sim.poke_eeprom(0, 0, record)
    sim.poke_eeprom(0, 20, record)
    assert (card.serial, card.name) == (serial, name)


@pytest.mark.parametrize("field, text", [("serial", "NEWSN1"), ("name", "新板卡 B")])
def test_identity_write_is_read_back(card: qdx5120.Card, sim: Sim, field: str, text: str) -> None:
    """The library looks only at the address write of each EEPROM byte: with
    the data byte's writes refused it reports success, and the read-back
    tells what the card holds instead."""
    sim.refuse_write(0, 0x16)
    with pytest.raises(qdx5120.IdentityMismatchError) as e:
        setattr(card, field, text)
    sim.refuse_write(0, 0x16, False)
    held = getattr(card, field)
    assert held != text
    assert (e.value.written, e.value.held, e.value.code) == (text, held, qdx5120.ERR_WRITE)
    assert str(e.value) == f"{'serial number' if field == 'serial' else 'name'} {text!r} was written, " \
                           f"but the card holds {held!r}"
    setattr(card, field, text)
    assert getattr(card, field) == text


def test_raw_bytes_round_trip_up_to_the_last_address(sim: Sim, card: qdx5120.Card) -> None:
    card.eeprom.write(100, bytes([0, 1, 0x7F, 0xFE]))
    assert card.eeprom.read(100, 4) == bytes([0, 1, 0x7F, 0xFE])
    card.eeprom.write(0xFFFE, b"xy")  # the simulated EEPROM is 2 KiB: 0x7FE, 0x7FF
    assert card.eeprom.read(0xFFFE, 2) == card.eeprom.read(0x7FE, 2) == b"xy"
    assert card.eeprom.read(5, 0) == card.eeprom.read(0xFFFF, 0) == b""
    with pytest.raises(qdx5120.ParameterError, match="a write of 2 bytes from 0xFFFF runs past the last "
                                                     "EEPROM address 0xFFFF"):
        card.eeprom.write(0xFFFF, b"xy")  # wrapping, it would overwrite the serial number
    assert card.serial == "SIM0001"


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
