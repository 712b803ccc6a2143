// The card test window's board identity and test log: the log set up from the
// serial number read from the card, Enter in the serial-number edit 1068 and
// the name edit 1076, refused EEPROM writes, and logs that cannot be kept.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app_fixture.h"
#include "ch365sim.h"
#include "station/folder.h"

using namespace apptest;

namespace {

// A card of the fixture whose EEPROM answers at once: the library's EEPROM
// time limits run on real time, and a loaded machine must not make a read
// miss them.
std::string board(int index, const std::string &extra = {})
{
    return card(index, "eeprom_read_us = 0\neeprom_write_us = 0\n" + extra);
}

// EEPROM images beside the program, so a restarted simulator keeps them.
const std::string kStateDir = "[sim]\nstate_dir = state\n";

bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// One stamped log line: "yyyy-mm-dd hh:mm:ss:mmm," + text + CR LF.
bool isStampedLine(const std::string &line, const std::string &text)
{
    static const char form[] = "dddd-dd-dd dd:dd:dd:ddd,";
    const size_t stamp = sizeof form - 1;
    if (line.size() != stamp + text.size() + 2)
        return false;
    for (size_t i = 0; i < stamp; ++i) {
        if (form[i] == 'd' ? (line[i] < '0' || line[i] > '9') : line[i] != form[i])
            return false;
    }
    return line.compare(stamp, text.size(), text) == 0 && line.compare(line.size() - 2, 2, "\r\n") == 0;
}

class Identity : public AppTest {
protected:
    // The operator types `text` into edit `id` and presses Enter there.
    static void enter(CQDX5120_VCDlg &w, int id, const QString &text)
    {
        auto *edit = qtControl<QLineEdit>(w, id);
        edit->setText(text);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
    }

    std::string logPath(const std::string &fileName) const { return folder() + "/data/" + fileName; }

    static std::string eeprom(uint32_t address, size_t count)
    {
        std::string bytes(count, '\0');
        ch365sim_eeprom_peek(0, address, reinterpret_cast<uint8_t *>(bytes.data()), count);
        return bytes;
    }
};

} // namespace

// Step 9 of the initialisation: the log belongs to the serial number read
// from the card; no serial number, no log and no "data" folder.
TEST_F(Identity, TestLogFollowsTheSerialNumberReadFromTheCard)
{
    const struct {
        const char *what;
        std::string record; // EEPROM bytes from address 0
        QString shown;
        std::string file; // "" for no log
    } cases[] = {
        {"programmed", std::string("SN0\0", 4), "SN0", "SN0.txt"},
        {"empty", std::string("\0", 1), "", ""},
        // A blank record reads back as the stop byte 0xFF: one replacement
        // character on the screen, and the log file is named by the byte -
        // not the file of a board whose serial number is "?".
        {"blank", std::string(20, '\xFF'), QString(QChar(0xFFFD)), "\xFF.txt"},
        // GBK text programmed elsewhere: the window shows what the reader
        // gives (its first byte), while the log is named by the whole record,
        // so two such boards do not share one.  A character whose second GBK
        // byte is 0x5C ('\\') stays whole in the name.
        {"GBK text",
         "\xB0\xE5\xBF\xA8"
         "01" +
             std::string(1, '\0'),
         QString(QChar(0xFFFD)),
         "\xB0\xE5\xBF\xA8"
         "01.txt"},
        {"GBK text, 0x5C",
         "\x81\x5C\xD5\x5C"
         "01" +
             std::string(1, '\0'),
         QString(QChar(0xFFFD)),
         "\x81\x5C\xD5\x5C"
         "01.txt"},
        {"a space inside", std::string("SN 01\0", 6), "SN ", "SN 01.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        loadCards(board(0));
        ASSERT_EQ(ch365sim_eeprom_poke(0, 0, reinterpret_cast<const uint8_t *>(c.record.data()), c.record.size()), 0);
        CInfoDlg &l = startLauncher();
        CQDX5120_VCDlg &w = *l.m_cardDlgs[0];
        EXPECT_EQ(w.controlText(IDC_SERIAL_NO), c.shown);
        if (c.file.empty()) {
            EXPECT_EQ(w.m_pLog, nullptr);
            EXPECT_FALSE(exists(folder() + "/data"));
        } else {
            ASSERT_NE(w.m_pLog, nullptr);
            EXPECT_EQ(w.m_pLog->Path(), logPath(c.file));
            EXPECT_TRUE(exists(folder() + "/data")) << "created with the log";
            EXPECT_FALSE(exists(logPath(c.file))) << "the file comes with its first line";
        }
        EXPECT_EQ(paneLines().size(), 1) << "no error line";
        destroyLauncher();
        ::rmdir((folder() + "/data").c_str());
    }
}

// A closed window shown again reads its card again, and its log follows;
// a card that cannot be opened then leaves it without a log, as the serial
// number edit is empty.
TEST_F(Identity, ReopenedWindowLogsForTheSerialNumberItReads)
{
    CQDX5120_VCDlg &w = openCard(board(0) + board(1), 1);
    CInfoDlg &l = launcher();
    ASSERT_NE(w.m_pLog, nullptr);
    EXPECT_EQ(w.m_pLog->Path(), logPath("SN1.txt"));

    w.close();
    ASSERT_EQ(ch365sim_eeprom_poke(1, 0, reinterpret_cast<const uint8_t *>("SN9"), 4), 0);
    pick(l, IDC_CARD_LIST, 1);
    qtControl<QPushButton>(l, IDC_OPEN)->click();
    ASSERT_NE(w.m_pLog, nullptr);
    EXPECT_EQ(w.m_pLog->Path(), logPath("SN9.txt"));

    w.close();
    ch365sim_set_fault(1, CH365SIM_FAULT_GONE, 1);
    pick(l, IDC_CARD_LIST, 1);
    qtControl<QPushButton>(l, IDC_OPEN)->click();
    EXPECT_EQ(w.controlText(IDC_SERIAL_NO), "");
    EXPECT_EQ(w.m_pLog, nullptr);
}

TEST_F(Identity, EnterInTheSerialNumberEditProgramsTheCard)
{
    CQDX5120_VCDlg &w = openCard(kStateDir + board(0));
    ASSERT_NE(w.m_pLog, nullptr);
    const station::TestLogFile *first = w.m_pLog.get();

    // Empty: the key is consumed (the window stays), nothing else happens.
    ch365sim_clear_access_counts(0);
    enter(w, IDC_SERIAL_NO, "");
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.m_pLog.get(), first);
    EXPECT_EQ(w.m_pLog->Path(), logPath("SN0.txt"));
    EXPECT_EQ(ch365sim_access_count(0, CH365SIM_WRITES, CH365SIM_ALL), 0u);
    EXPECT_EQ(eeprom(0, 4), std::string("SN0\0", 4));

    // A new number: the log moves to it, the card stores its bytes, and
    // success is silent.
    const struct {
        QString typed;
        std::string bytes;
    } cases[] = {
        {"QDX-0042", "QDX-0042"},
        {QString(19, 'Z'), std::string(19, 'Z')},
        {"SN2024", "SN2024"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        enter(w, IDC_SERIAL_NO, c.typed);
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(w.m_strSerialNo, c.typed);
        ASSERT_NE(w.m_pLog, nullptr);
        EXPECT_EQ(w.m_pLog->Path(), logPath(c.bytes + ".txt"));
        EXPECT_EQ(eeprom(0, c.bytes.size() + 1), c.bytes + std::string(1, '\0'));
        EXPECT_FALSE(exists(logPath(c.bytes + ".txt"))) << "no log line";
    }
    EXPECT_TRUE(m_boxes.isEmpty());

    // The card keeps it: a restarted simulator and a new launcher show it.
    destroyLauncher();
    loadCards(kStateDir + board(0));
    CQDX5120_VCDlg &again = *startLauncher().m_cardDlgs[0];
    EXPECT_EQ(again.controlText(IDC_SERIAL_NO), "SN2024");
    ASSERT_NE(again.m_pLog, nullptr);
    EXPECT_EQ(again.m_pLog->Path(), logPath("SN2024.txt"));
}

// A refused write: the box, the same text stamped in the new number's log
// (written before the box), and Enter again retries.
TEST_F(Identity, RefusedSerialNumberWriteIsShownAndLogged)
{
    const struct {
        const char *what;
        std::string ini;
        int index;
        int fault;       // switched on before and off after the first Enter
        uint32_t refuse; // register whose writes fail, 0 for none
        const char *message;
    } cases[] = {
        {"EEPROM busy", board(0), 0, CH365SIM_FAULT_EEPROM_ALWAYS_BUSY, 0,
         "QDX5120_WriteSerialNO error:ret:-2,lastErr:0"},
        {"address refused", board(0), 0, 0, 0x14, "QDX5120_WriteSerialNO error:ret:-3,lastErr:0"},
        {"no card", board(0) + board(1, "device_id = 1\n"), 1, 0, 0, "QDX5120_WriteSerialNO error:ret:-4,lastErr:0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CQDX5120_VCDlg &w = openCard(c.ini, c.index);
        if (c.fault != 0)
            ch365sim_set_fault(0, c.fault, 1);
        if (c.refuse != 0)
            ch365sim_refuse_write(0, c.refuse, 1);

        std::string fileAtBox;
        {
            ScopedMessageBoxHook hook(qtMessageBoxHook([&](const QString &text, const QString &) {
                m_boxes << text;
                fileAtBox = readFile(logPath("NEWSN.txt"));
                return IDOK;
            }));
            enter(w, IDC_SERIAL_NO, "NEWSN");
        }
        EXPECT_EQ(m_boxes, QStringList{c.message});
        EXPECT_TRUE(isStampedLine(fileAtBox, c.message)) << fileAtBox;
        EXPECT_EQ(readFile(logPath("NEWSN.txt")), fileAtBox);
        EXPECT_FALSE(exists(logPath("SN0.txt"))) << "the old number's log is left alone";
        EXPECT_EQ(w.m_strSerialNo, "NEWSN");
        EXPECT_EQ(w.controlText(IDC_SERIAL_NO), "NEWSN");
        EXPECT_TRUE(w.isVisible());

        if (c.index == 0) {
            ch365sim_set_fault(0, CH365SIM_FAULT_EEPROM_ALWAYS_BUSY, 0);
            ch365sim_refuse_write(0, 0x14, 0);
            qtControl(w, IDC_SERIAL_NO)->setFocus();
            QTest::keyClick(qtControl(w, IDC_SERIAL_NO), Qt::Key_Return);
            EXPECT_EQ(m_boxes.size(), 1) << "the retry succeeds silently";
            EXPECT_EQ(eeprom(0, 6), std::string("NEWSN\0", 6));
            EXPECT_EQ(readFile(logPath("NEWSN.txt")), fileAtBox) << "nothing more in the log";
        }
        m_boxes.clear();
        destroyLauncher();
        ch365sim_reset();
        std::remove(logPath("NEWSN.txt").c_str());
    }
}

// Enter in 1077 with a bad number still programs what 1068 holds: the
// exchange takes the texts before it refuses the count.
TEST_F(Identity, SerialNumberIsTakenWhenTheCountIsRefused)
{
    CQDX5120_VCDlg &w = openCard(board(0));
    qtControl<QLineEdit>(w, IDC_AUTO_COUNT)->setText("x");
    enter(w, IDC_SERIAL_NO, "SN77");
    EXPECT_EQ(m_boxes, QStringList{u("请输入一个整数。")});
    EXPECT_EQ(eeprom(0, 5), std::string("SN77\0", 5));
    ASSERT_NE(w.m_pLog, nullptr);
    EXPECT_EQ(w.m_pLog->Path(), logPath("SN77.txt"));
}

// A serial number outside the rule (printable ASCII without spaces, 1 to 19
// bytes: what the card's reader gives back whole) is refused with the prompt
// before anything is written: the card and the log stay as they are, and the
// focus stays in the edit with its text selected for correction.
TEST_F(Identity, SerialNumberOutsideTheRuleIsRefusedWithThePrompt)
{
    CQDX5120_VCDlg &w = openCard(board(0));
    const station::TestLogFile *log = w.m_pLog.get();
    const QString prompt = u("请输入由 1 到 19 个英文字母、数字或符号组成的序列号，不含空格。");
    for (const QString &typed :
         {u("板卡01"), QString("SN 01"), QString("ABCDEFGHIJKLMNOPQRSTUVWXY"), QString(20, 'A'), QString("SN\t1")}) {
        SCOPED_TRACE(typed.toStdString());
        m_boxes.clear();
        ch365sim_clear_access_counts(0);
        enter(w, IDC_SERIAL_NO, typed);
        EXPECT_EQ(m_boxes, QStringList{prompt});
        EXPECT_EQ(ch365sim_access_count(0, CH365SIM_WRITES, CH365SIM_ALL), 0u) << "nothing written";
        EXPECT_EQ(eeprom(0, 4), std::string("SN0\0", 4));
        EXPECT_EQ(w.m_pLog.get(), log) << "the log stays with the card's number";
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(w.focusedControlId(), IDC_SERIAL_NO);
        EXPECT_EQ(qtControl<QLineEdit>(w, IDC_SERIAL_NO)->selectedText(), typed);
    }
    EXPECT_FALSE(exists(folder() + "/data/SN0.txt"));
}

// A serial number is a file name: one that names a path stays in "data",
// its record kept under a name with '_' for each path separator.
TEST_F(Identity, UnsafeSerialNumbersLogInsideTheDataFolder)
{
    const struct {
        const char *serial;
        const char *file;
    } cases[] = {
        {"../x", ".._x.txt"}, {"a/b", "a_b.txt"}, {"..\\y", ".._y.txt"}, {"..", "...txt"}, {"/", "_.txt"},
    };
    CQDX5120_VCDlg &w = openCard(board(0));
    ch365sim_refuse_write(0, 0x14, 1); // every Enter writes one log line
    for (const auto &c : cases) {
        SCOPED_TRACE(c.serial);
        enter(w, IDC_SERIAL_NO, c.serial);
        ASSERT_NE(w.m_pLog, nullptr);
        EXPECT_EQ(w.m_pLog->Path(), logPath(c.file));
        EXPECT_TRUE(isStampedLine(readFile(logPath(c.file)), "QDX5120_WriteSerialNO error:ret:-3,lastErr:0"));
    }
    EXPECT_FALSE(exists(folder() + "/x.txt"));
    EXPECT_FALSE(exists(folder() + "/data/a"));
    EXPECT_EQ(paneLines().size(), 1) << "no error line";
}

TEST_F(Identity, EnterInTheNameEditProgramsTheCard)
{
    CQDX5120_VCDlg &w = openCard(board(0));

    // An empty name is written too: just the zero byte.
    enter(w, IDC_CARD_NAME, "");
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(eeprom(20, 3), std::string("\0OA", 3));
    EXPECT_EQ(w.m_strCardName, "");

    enter(w, IDC_CARD_NAME, u("测试板"));
    EXPECT_EQ(eeprom(20, 7), std::string("\xB2\xE2\xCA\xD4\xB0\xE5\0", 7));
    EXPECT_TRUE(m_boxes.isEmpty());

    // Refused, also when empty: the box only; nothing goes to the log, and
    // the serial number is untouched.
    ch365sim_refuse_write(0, 0x14, 1);
    for (const QString &name : {QString("NAME2"), QString()}) {
        SCOPED_TRACE(name.toStdString());
        m_boxes.clear();
        enter(w, IDC_CARD_NAME, name);
        EXPECT_EQ(m_boxes, QStringList{"QDX5120_WriteName error:ret:-3,lastErr:0"});
        EXPECT_EQ(w.m_strCardName, name);
        EXPECT_TRUE(w.isVisible());
    }
    EXPECT_FALSE(exists(logPath("SN0.txt")));
    EXPECT_EQ(eeprom(0, 4), std::string("SN0\0", 4));
}

// A write whose record reads back otherwise failed: the box names what the
// card holds now; the serial number's is logged, the name's is not.
TEST_F(Identity, RecordThatReadsBackOtherwiseIsAFailedWrite)
{
    CQDX5120_VCDlg &w = openCard(board(0));
    ch365sim_refuse_write(0, QDX5120_REG_ROM_DATA, 1); // the data byte stays as it was
    const auto heldAt = [](uint32_t address) {
        const std::string record = eeprom(address, 20);
        return QString::fromStdString(record.substr(0, record.find('\0')));
    };
    enter(w, IDC_SERIAL_NO, "NEWSN");
    enter(w, IDC_CARD_NAME, "NEWNAME");
    const QString serial = "QDX5120_WriteSerialNO error:read back \"" + heldAt(0) + "\"";
    EXPECT_EQ(m_boxes, (QStringList{serial, "QDX5120_WriteName error:read back \"" + heldAt(20) + "\""}));
    EXPECT_NE(eeprom(0, 6), std::string("NEWSN\0", 6));
    EXPECT_TRUE(isStampedLine(readFile(logPath("NEWSN.txt")), serial.toStdString()));
}

// A log that cannot be kept is told in the launcher's pane, once per log
// object, naming the file or folder and the reason.
TEST_F(Identity, LostLogIsToldInTheLaunchersPane)
{
    // "data" is a file: the first lost line of each log object is told.
    writeFile(folder() + "/data", "");
    CQDX5120_VCDlg &w = openCard(board(0));
    ASSERT_NE(w.m_pLog, nullptr);
    EXPECT_EQ(paneLines().size(), 1);
    EXPECT_EQ(w.m_pLog->Write(true, "one"), -1);
    EXPECT_EQ(w.m_pLog->Write(true, "two"), -1);
    const QString sn0 = QString::fromStdString("TestLogFile error:write " + folder() + "/data/SN0.txt:Not a directory");
    EXPECT_EQ(paneLines().mid(1), QStringList{sn0});

    ch365sim_refuse_write(0, 0x14, 1);
    enter(w, IDC_SERIAL_NO, "SN5");
    enter(w, IDC_SERIAL_NO, "SN5"); // a new log object for the same file
    const QString sn5 = QString::fromStdString("TestLogFile error:write " + folder() + "/data/SN5.txt:Not a directory");
    // Each write's record is lost too, and told each time.
    const QString record =
        QString::fromStdString("Records error:write " + folder() + "/data/records.jsonl:Not a directory");
    EXPECT_EQ(paneLines().mid(1), (QStringList{sn0, sn5, record, sn5, record}));
    EXPECT_EQ(m_boxes.size(), 2) << "the write's own box still shows";
    destroyLauncher();
    ch365sim_refuse_write(0, 0x14, 0);

    // The folder cannot be created: told when the window sets up its log.
    const std::string missing = folder() + "/missing";
    station::SetProgramFolderOverride(missing);
    CQDX5120_VCDlg &v = *startLauncher().m_cardDlgs[0];
    ASSERT_NE(v.m_pLog, nullptr);
    EXPECT_TRUE(v.m_pLog->Path().empty());
    EXPECT_EQ(paneLines().back(),
              QString::fromStdString("TestLogFile error:create folder " + missing + "/data:No such file or directory"));
    EXPECT_EQ(v.m_pLog->Write(true, "x"), -1);
    EXPECT_EQ(paneLines().size(), 2) << "once";
}

// Serial numbers and names written in the window are recorded beside the
// logs: the new value when it reads back; a refused write is a station
// fault (verdict error) about the board as it was, the number tried in its
// details.
TEST_F(Identity, WritesAreRecorded)
{
    CQDX5120_VCDlg &w = openCard(board(0));
    enter(w, IDC_SERIAL_NO, "SN42");
    enter(w, IDC_CARD_NAME, u("板卡"));
    ch365sim_refuse_write(0, 0x14, 1);
    enter(w, IDC_SERIAL_NO, "SN43");
    ch365sim_refuse_write(0, 0x14, 0);

    std::vector<nlohmann::json> lines;
    std::istringstream in(readFile(logPath("records.jsonl")));
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["kind"], "serial_number");
    EXPECT_EQ(lines[0]["verdict"], "pass");
    EXPECT_EQ(lines[0]["serial"], "SN42");
    EXPECT_EQ(lines[0]["log"], nullptr) << "a write that went through logs no line";
    EXPECT_EQ(lines[1]["kind"], "name");
    EXPECT_EQ(lines[1]["serial"], "SN42");
    EXPECT_EQ(lines[1]["name"], "板卡");
    EXPECT_EQ(lines[1]["verdict"], "pass");
    EXPECT_EQ(lines[2]["serial"], "SN42") << "the number the board holds";
    EXPECT_EQ(lines[2]["name"], "板卡");
    EXPECT_EQ(lines[2]["verdict"], "error");
    EXPECT_EQ(lines[2]["details"]["value"], "SN43");
    EXPECT_EQ(lines[2]["details"]["call"], "QDX5120_WriteSerialNO");
    EXPECT_EQ(lines[2]["details"]["result"], -3);
    EXPECT_EQ(lines[2]["details"]["message"], "QDX5120_WriteSerialNO error:ret:-3,lastErr:0");
    EXPECT_EQ(lines[2]["log"], logPath("SN43.txt"));
}
