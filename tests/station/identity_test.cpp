// Reading and programming the board identity through the core.
#include <string>
#include <type_traits>
#include <vector>

#include "fixture.h"
#include "station/gbk.h"
#include "station/identity.h"
#include "station/testlog.h"

using namespace stationtest;

namespace {

class Identity : public CardTest {
protected:
    static void poke(const std::string &bytes)
    {
        ASSERT_EQ(ch365sim_eeprom_poke(0, 0, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
    }
    static std::string eeprom(uint32_t address, size_t count)
    {
        std::string bytes(count, '\0');
        ch365sim_eeprom_peek(0, address, reinterpret_cast<uint8_t *>(bytes.data()), count);
        return bytes;
    }
};

} // namespace

// The serial number's bytes as the card delivers them, undecoded.
TEST_F(Identity, ReadsTheRecordsBytes)
{
    load();
    const struct {
        std::string record;
        std::string bytes;
    } cases[] = {
        {std::string("SN0\0", 4), "SN0"},
        {std::string("\0", 1), ""},
        {std::string(20, '\xFF'), "\xFF"}, // blank: the stop byte
        // The card reads printable ASCII and the byte that ends it.
        {"\xB0\xE5\xBF\xA8"
         "01" +
             std::string(1, '\0'),
         "\xB0"},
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

// The whole record: its text, and the name of the board's log, which tells
// apart the boards that the reader reads alike.
TEST_F(Identity, RecordIsReadWhole)
{
    load();
    const struct {
        const char *what;
        std::string record;
        std::string reader; // what QDX5120_ReadSerialNO gives
        std::string text;
        std::string logName;
    } cases[] = {
        {"programmed", std::string("SN0\0", 4) + std::string(16, '\xFF'), "SN0", "SN0", "SN0"},
        {"empty", std::string(20, '\0'), "", "", ""},
        {"blank", std::string(20, '\xFF'), "\xFF", "", "\xFF"},
        {"GBK text",
         "\xB0\xE5\xBF\xA8"
         "01" +
             std::string(14, '\0'),
         "\xB0",
         "\xB0\xE5\xBF\xA8"
         "01",
         "\xB0\xE5\xBF\xA8"
         "01"},
        {"GBK text, another board",
         "\xB0\xE5\xBF\xA8"
         "02" +
             std::string(14, '\0'),
         "\xB0",
         "\xB0\xE5\xBF\xA8"
         "02",
         "\xB0\xE5\xBF\xA8"
         "02"},
        {"space inside", std::string("SN 01\0", 6) + std::string(14, 'x'), "SN ", "SN 01", "SN 01"},
        {"written over a blank without its zero", "NEW" + std::string(17, '\xFF'), "NEW\xFF", "NEW", "NEW\xFF"},
        {"20 graphic bytes", std::string(20, 'A'), std::string(20, 'A'), std::string(20, 'A'), std::string(20, 'A')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        poke(c.record);
        EXPECT_EQ(station::ReadSerialNumber(m_card).bytes, c.reader);
        const station::IdentityRecord r = station::ReadSerialRecord(m_card);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.raw, c.record);
        EXPECT_EQ(r.Text(), c.text);
        EXPECT_EQ(r.LogName(), c.logName);
    }
    EXPECT_EQ(station::ReadNameRecord(m_card).Text(), "BOARD0");
    ASSERT_EQ(ch365sim_set_fault(0, CH365SIM_FAULT_EEPROM_NEVER_READY, 1), 0);
    const station::IdentityRecord failed = station::ReadNameRecord(m_card);
    EXPECT_EQ(failed.ret, QDX5120_ERR_TIMEOUT);
    EXPECT_TRUE(failed.raw.empty());
}

// One rule for what may be written: a serial number is what the reader
// gives back whole; a name is GBK text of at most 19 bytes.
TEST(IdentityRule, SerialNumbersAndNames)
{
    using P = station::IdentityProblem;
    const struct {
        std::string text;
        P serial;
        P name;
        std::string gbk; // the name's bytes when it may be written
    } cases[] = {
        {"SN0001", P::None, P::None, "SN0001"},
        {"!~", P::None, P::None, "!~"},
        {std::string(19, 'A'), P::None, P::None, std::string(19, 'A')},
        {std::string(20, 'A'), P::TooLong, P::TooLong, ""},
        {"", P::Empty, P::None, ""},
        {"SN 01", P::NotGraphic, P::None, "SN 01"},
        {"SN\t1", P::NotGraphic, P::None, "SN\t1"},
        {"SN\x7F", P::NotGraphic, P::None, "SN\x7F"},
        {"板卡01", P::NotGraphic, P::None,
         "\xB0\xE5\xBF\xA8"
         "01"},
        {"测试板卡名称一二三四", P::TooLong, P::TooLong, ""},                                // 20 bytes in GBK
        {"测试板卡名称一二三4", P::TooLong, P::None, station::ToGbk("测试板卡名称一二三4")}, // 19
        {"한국", P::NotGraphic, P::NotGbk, ""},                                              // Hangul: no GBK code
        {"caf\xC3", P::NotGraphic, P::NotGbk, ""},                                           // damaged UTF-8
        {std::string("A\0B", 3), P::NotGraphic, P::Nul, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(station::CheckSerialNumber(c.text), c.serial);
        std::string gbk = "unchanged";
        EXPECT_EQ(station::CheckName(c.text, &gbk), c.name);
        EXPECT_EQ(gbk, c.name == P::None ? c.gbk : "unchanged");
    }
}

TEST_F(Identity, FailedReadGivesItsCodeAndNoBytes)
{
    load();
    ASSERT_EQ(ch365sim_set_fault(0, CH365SIM_FAULT_EEPROM_NEVER_READY, 1), 0);
    const station::IdentityRead r = station::ReadSerialNumber(m_card);
    EXPECT_EQ(r.ret, QDX5120_ERR_TIMEOUT);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(station::ReadName(nullptr).ret, QDX5120_ERR_PARAM);
}

TEST_F(Identity, WritesAreStoredAndSilent)
{
    load();
    auto log = station::OpenBoardLog("SN2024");
    const station::IdentityWrite serial = station::WriteSerialNumber(m_card, "SN2024", log.get());
    EXPECT_TRUE(serial.ok()) << serial.message;
    EXPECT_EQ(serial.readBack.Text(), "SN2024");
    EXPECT_EQ(eeprom(0, 7), std::string("SN2024\0", 7));
    EXPECT_TRUE(station::WriteName(m_card, "").ok()); // an empty name is written too
    EXPECT_EQ(eeprom(20, 1), std::string(1, '\0'));
    EXPECT_TRUE(entries("data").empty()) << "no log line";
}

// Every record holds the library's last-error word as the library gives it.
static_assert(std::is_same_v<decltype(station::IdentityRead::lastErr), decltype(QDX5120_GetLastErr())> &&
              std::is_same_v<decltype(station::IdentityRecord::lastErr), decltype(QDX5120_GetLastErr())> &&
              std::is_same_v<decltype(station::IdentityWrite::lastErr), decltype(QDX5120_GetLastErr())>);

// A refused serial number: the message, stamped in the log; a refused name:
// the message only.
TEST_F(Identity, RefusedWritesGiveTheMessageAndLogTheSerialNumber)
{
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

// Programming a serial number opens the new number's log, in the folder
// asked for, and a failed write leaves its line there; a log that cannot be
// kept is told to the reporter and the outcome says so.
TEST_F(Identity, ProgrammingOpensTheNewNumbersLog)
{
    const struct {
        const char *what;
        bool refused;
        const char *folder; // below the program folder; "" for "data"
        bool folderBlocked; // a file stands where the folder goes
        bool kept;
        const char *reported; // the start of the reporter's line
    } cases[] = {
        {"written", false, "", false, false, ""},
        {"refused", true, "", false, true, ""},
        {"refused, own folder", true, "logs", false, true, ""},
        {"refused, no folder", true, "logs", true, false, "TestLogFile error:write "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        load();
        ASSERT_EQ(ch365sim_refuse_write(0, QDX5120_REG_ROM_ADDR, c.refused ? 1 : 0), 0);
        const std::string folder = *c.folder ? m_program + "/" + c.folder : std::string("data");
        if (c.folderBlocked)
            put(c.folder, "not a folder");
        std::vector<std::string> reports;
        const std::string before = eeprom(0, 4);
        station::SerialNumberWrite w = station::ProgramSerialNumber(
            m_card, "SN9", [&](const station::LogFailure &failure) { reports.push_back(failure.Line()); }, folder);
        EXPECT_EQ(w.result.ok(), !c.refused);
        EXPECT_EQ(eeprom(0, 4), c.refused ? before : std::string("SN9\0", 4));
        ASSERT_NE(w.log, nullptr);
        const std::string file = (*c.folder ? std::string(c.folder) : std::string("data")) + "/SN9.txt";
        if (c.refused) {
            EXPECT_EQ(w.result.logged.kept, c.kept);
            if (c.kept) {
                EXPECT_NE(contents(file).find(w.result.message + "\r\n"), std::string::npos);
            }
        } else {
            EXPECT_TRUE(contents(file).empty()) << "no line";
            EXPECT_EQ(w.log->WriteText(false, "next"), 0) << "the board's log from now on";
            EXPECT_EQ(contents(file), "next\r\n");
        }
        if (*c.reported) {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].rfind(c.reported, 0), 0u) << reports[0];
        } else {
            EXPECT_TRUE(reports.empty());
        }
        QDX5120_CloseDevice(m_card);
        m_card = nullptr;
        std::filesystem::remove_all(m_program + "/data");
        std::filesystem::remove_all(m_program + "/logs");
    }
}

// The card library looks only at the address writes of an EEPROM write: a
// refused data or command write leaves the record wrong while the writer
// answers 0.  The record is read back and compared: a mismatch is a failed
// write, with what the card holds now; the serial number's is logged.
TEST_F(Identity, WriteIsReadBackAndAMismatchFails)
{
    const struct {
        const char *what;
        uint32_t refused;
        const char *readBack; // the message's end; "" for what the EEPROM holds
    } cases[] = {
        // The data byte stays what it was: the record is overwritten with it.
        {"data register refused", QDX5120_REG_ROM_DATA, ""},
        // No command: nothing is stored, and the read back finds no byte.
        {"command register refused", QDX5120_REG_ROM_CMD, "read back ret:-2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        load();
        std::remove((m_program + "/data/NEWSN.txt").c_str());
        auto log = station::OpenBoardLog("NEWSN");
        ASSERT_EQ(ch365sim_refuse_write(0, c.refused, 1), 0);
        const station::IdentityWrite serial = station::WriteSerialNumber(m_card, "NEWSN", log.get());
        const station::IdentityWrite name = station::WriteName(m_card, "NEWNAME");
        ASSERT_EQ(ch365sim_refuse_write(0, c.refused, 0), 0);

        const auto heldBy = [](uint32_t address) {
            const std::string record = eeprom(address, 20);
            return "read back \"" + record.substr(0, record.find('\0')) + "\"";
        };
        EXPECT_EQ(serial.ret, 0) << "the library saw no failure";
        EXPECT_FALSE(serial.ok());
        EXPECT_EQ(serial.message, "QDX5120_WriteSerialNO error:" + (*c.readBack ? c.readBack : heldBy(0)));
        EXPECT_EQ(name.message, "QDX5120_WriteName error:" + (*c.readBack ? c.readBack : heldBy(20)));
        EXPECT_NE(eeprom(0, 6), std::string("NEWSN\0", 6));
        EXPECT_TRUE(serial.logged.kept);
        const std::string logged = contents("data/NEWSN.txt");
        EXPECT_NE(logged.find("," + serial.message + "\r\n"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("NEWNAME"), std::string::npos) << "a name is not logged";
        if (m_card != nullptr)
            QDX5120_CloseDevice(m_card);
        m_card = nullptr;
    }
}
