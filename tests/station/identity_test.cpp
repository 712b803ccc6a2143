// Reading and programming the board identity through the core.
#include <string>

#include "fixture.h"
#include "station/identity.h"
#include "station/testlog.h"

using namespace stationtest;

namespace {

class Identity : public CardTest {
protected:
    static void poke(const std::string &bytes) {
        ASSERT_EQ(ch365sim_eeprom_poke(0, 0, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
    }
    static std::string eeprom(uint32_t address, size_t count) {
        std::string bytes(count, '\0');
        ch365sim_eeprom_peek(0, address, reinterpret_cast<uint8_t *>(bytes.data()), count);
        return bytes;
    }
};

} // namespace

// The serial number's bytes as the card delivers them, undecoded.
TEST_F(Identity, ReadsTheRecordsBytes) {
    load();
    const struct {
        std::string record;
        std::string bytes;
    } cases[] = {
        {std::string("SN0\0", 4), "SN0"},
        {std::string("\0", 1), ""},
        {std::string(20, '\xFF'), "\xFF"}, // blank: the stop byte
        // The card reads printable ASCII and the byte that ends it.
        {"\xB0\xE5\xBF\xA8" "01" + std::string(1, '\0'), "\xB0"},
        {"S\x81\x5C" + std::string(1, '\0'), "S\x81"},
        {std::string(20, 'A'), std::string(20, 'A')}, // no zero in the record
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        poke(c.record);
        const station::IdentityRead r = station::ReadSerialNumber(m_card);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.bytes, c.bytes);
    }
    const station::IdentityRead name = station::ReadName(m_card);
    EXPECT_EQ(name.ret, 0);
    EXPECT_EQ(name.bytes, "BOARD0");
}

TEST_F(Identity, FailedReadGivesItsCodeAndNoBytes) {
    load();
    ASSERT_EQ(ch365sim_set_fault(0, CH365SIM_FAULT_EEPROM_NEVER_READY, 1), 0);
    const station::IdentityRead r = station::ReadSerialNumber(m_card);
    EXPECT_EQ(r.ret, QDX5120_ERR_TIMEOUT);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(station::ReadName(nullptr).ret, QDX5120_ERR_PARAM);
}

TEST_F(Identity, WritesAreStoredAndSilent) {
    load();
    auto log = station::OpenBoardLog("SN2024");
    EXPECT_EQ(station::WriteSerialNumber(m_card, "SN2024", log.get()).message, "");
    EXPECT_EQ(eeprom(0, 7), std::string("SN2024\0", 7));
    EXPECT_EQ(station::WriteName(m_card, "").ret, 0); // an empty name is written too
    EXPECT_EQ(eeprom(20, 1), std::string(1, '\0'));
    EXPECT_TRUE(entries("data").empty()) << "no log line";
}

// A refused serial number: the message, stamped in the log; a refused name:
// the message only.
TEST_F(Identity, RefusedWritesGiveTheMessageAndLogTheSerialNumber) {
    load();
    ASSERT_EQ(ch365sim_refuse_write(0, QDX5120_REG_ROM_ADDR, 1), 0);
    auto log = station::OpenBoardLog("SN7");
    log->SetClock([] { return station::LocalTime{2024, 3, 7, 8, 5, 9, 42}; });

    const station::IdentityWrite serial = station::WriteSerialNumber(m_card, "SN7", log.get());
    EXPECT_EQ(serial.ret, QDX5120_ERR_WRITE);
    EXPECT_EQ(serial.message, "QDX5120_WriteSerialNO error:ret:-3,lastErr:0");
    EXPECT_EQ(contents("data/SN7.txt"), "2024-03-07 08:05:09:042," + serial.message + "\r\n");

    const station::IdentityWrite name = station::WriteName(m_card, "B");
    EXPECT_EQ(name.message, "QDX5120_WriteName error:ret:-3,lastErr:0");
    EXPECT_EQ(contents("data/SN7.txt"), "2024-03-07 08:05:09:042," + serial.message + "\r\n");

    EXPECT_EQ(station::WriteSerialNumber(nullptr, "X", nullptr).message,
              "QDX5120_WriteSerialNO error:ret:-4,lastErr:0");
}
