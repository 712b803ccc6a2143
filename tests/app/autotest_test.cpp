// The automatic I/O loopback test of the card test window: starting and
// stopping with 1078, the rounds on timer 1 (driven here by calling
// OnTimer(1)), the alternating patterns, the countdown caption, a failing
// round, a passing run, and every change of the test's state.
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app_fixture.h"
#include "ch365sim.h"
#include "gbk.h"

using namespace apptest;

namespace {

// A card of the fixture whose EEPROM answers at once: the library's EEPROM
// time limits run on real time, and a loaded machine must not make a read
// miss them.
std::string board(int index, const std::string &extra = {})
{
    return card(index, "eeprom_read_us = 0\neeprom_write_us = 0\n" + extra);
}

const QString kTemplateCaption = QString::fromUtf8("QDX5120生产测试程序");
const QString kDone = QString::fromUtf8("自动测试完成！");
const std::string kStamp = "2024-03-07 08:05:09:042,";

QString countdown(int remain) { return QString::fromUtf8("IO自动测试剩余次数:%1").arg(remain); }

// The log line of a text, in GBK, stamped with the fixed clock below.
std::string logLine(const QString &text) { return kStamp + qdx::toGbk(text.toStdString()) + "\r\n"; }

bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// What one round left behind.
struct Round {
    uint32_t output;
    QString caption;
};

class AutoTest : public AppTest {
protected:
    // The card window with its log stamped at a fixed time.
    CQDX5120_VCDlg &openCard(const std::string &ini, int index = 0)
    {
        CQDX5120_VCDlg &w = AppTest::openCard(ini, index);
        if (w.m_pLog != nullptr)
            w.m_pLog->SetClock([] { return station::LocalTime{2024, 3, 7, 8, 5, 9, 42}; });
        return w;
    }

    // The operator enters the count and clicks 1078.
    static void click(CQDX5120_VCDlg &w, const QString &count = {})
    {
        if (!count.isNull())
            qtControl<QLineEdit>(w, IDC_AUTO_COUNT)->setText(count);
        qtControl<QCheckBox>(w, IDC_AUTO_TEST)->click();
    }

    // Ticks of timer 1 while it runs, at most `limit`.
    static std::vector<Round> runRounds(CQDX5120_VCDlg &w, uint32_t card = 0, int limit = 100000)
    {
        std::vector<Round> rounds;
        while (w.isTimerActive(CQDX5120_VCDlg::kAutoTestTimer) && int(rounds.size()) < limit) {
            w.OnTimer(CQDX5120_VCDlg::kAutoTestTimer);
            rounds.push_back({outputWord(card), qtString(w.windowTitle())});
        }
        return rounds;
    }

    std::string log(const char *serial = "SN0") const { return readFile(folder() + "/data/" + serial + ".txt"); }

    // State of the test: 1078, timer 1, and the polling (always off once a
    // click has been made).
    static void expectState(const CQDX5120_VCDlg &w, bool checked, bool running)
    {
        EXPECT_EQ(w.isChecked(IDC_AUTO_TEST), checked);
        EXPECT_EQ(w.isTimerActive(CQDX5120_VCDlg::kAutoTestTimer), running);
        EXPECT_FALSE(w.isChecked(IDC_TIMED_READ));
        EXPECT_FALSE(w.isTimerActive(CQDX5120_VCDlg::kPollTimer));
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Passing runs

TEST_F(AutoTest, RunOf500RoundsOnALoopedCard)
{
    CQDX5120_VCDlg &w = openCard(board(0));
    ASSERT_EQ(w.controlText(IDC_SET_ALL), "00000000");
    ASSERT_TRUE(w.isTimerActive(CQDX5120_VCDlg::kPollTimer));

    click(w);
    expectState(w, true, true);
    EXPECT_EQ(w.AutoRemain(), 500);

    // The completion box comes after the pass line, with 1078 still checked.
    std::string logAtBox;
    bool checkedAtBox = false;
    bool timerAtBox = true;
    ScopedMessageBoxHook hook(qtMessageBoxHook([&](const QString &text, const QString &) {
        m_boxes << text;
        logAtBox = log();
        checkedAtBox = w.isChecked(IDC_AUTO_TEST);
        timerAtBox = w.isTimerActive(CQDX5120_VCDlg::kAutoTestTimer);
        return IDOK;
    }));
    const std::vector<Round> rounds = runRounds(w);
    ASSERT_EQ(rounds.size(), 500u);
    int fives = 0;
    for (size_t i = 0; i < rounds.size(); ++i) {
        const uint32_t want = i % 2 == 0 ? 0x55555555u : 0xAAAAAAAAu;
        ASSERT_EQ(rounds[i].output, want) << "round " << i;
        ASSERT_EQ(rounds[i].caption, countdown(int(499 - i))) << "round " << i;
        fives += rounds[i].output == 0x55555555u;
    }
    EXPECT_EQ(fives, 250);
    EXPECT_EQ(w.controlText(IDC_SET_ALL), "AAAAAAAA");
    EXPECT_EQ(w.windowTitle(), countdown(0));
    EXPECT_EQ(m_boxes, QStringList{kDone});
    const std::string pass = kStamp + "IO\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4\xCD\xA8\xB9\xFD\r\n"; // IO自动测试通过
    EXPECT_EQ(logAtBox, pass);
    EXPECT_EQ(log(), pass);
    EXPECT_TRUE(checkedAtBox);
    EXPECT_FALSE(timerAtBox);
    expectState(w, false, false);
    EXPECT_EQ(w.AutoRemain(), 0);
}

// The next pattern is "AAAAAAAA" only after exactly "55555555".
TEST_F(AutoTest, FirstPatternFollowsTheComboBoxText)
{
    const struct {
        const char *text;
        uint32_t first;
        uint32_t second;
    } cases[] = {
        {"55555555", 0xAAAAAAAAu, 0x55555555u}, {"AAAAAAAA", 0x55555555u, 0xAAAAAAAAu},
        {"aaaaaaaa", 0x55555555u, 0xAAAAAAAAu}, {"55555555 ", 0x55555555u, 0xAAAAAAAAu},
        {"FFFFFFFF", 0x55555555u, 0xAAAAAAAAu}, {"", 0x55555555u, 0xAAAAAAAAu},
    };
    CQDX5120_VCDlg &w = openCard(board(0));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        w.setControlText(IDC_SET_ALL, c.text);
        ASSERT_EQ(w.controlText(IDC_SET_ALL), c.text);
        m_boxes.clear();
        click(w, "2");
        const std::vector<Round> rounds = runRounds(w);
        ASSERT_EQ(rounds.size(), 2u);
        EXPECT_EQ(rounds[0].output, c.first);
        EXPECT_EQ(rounds[1].output, c.second);
        EXPECT_EQ(m_boxes, QStringList{kDone});
    }
}

TEST_F(AutoTest, CountOfOne)
{
    CQDX5120_VCDlg &w = openCard(board(0));
    click(w, "1");
    const std::vector<Round> rounds = runRounds(w);
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_EQ(rounds[0].output, 0x55555555u);
    EXPECT_EQ(w.windowTitle(), countdown(0));
    EXPECT_EQ(m_boxes, QStringList{kDone});
    EXPECT_EQ(log(), logLine(u("IO自动测试通过")));
    expectState(w, false, false);
}

// Timer 1 runs the rounds by itself, also while Esc has hidden the window.
TEST_F(AutoTest, RoundsRunOnTheirTimer)
{
    CQDX5120_VCDlg &w = openCard(board(0));
    click(w, "20");
    QTest::keyClick(qtControl(w, IDC_AUTO_COUNT), Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes, QStringList{kDone}, 10000);
    EXPECT_EQ(w.windowTitle(), countdown(0));
    EXPECT_EQ(log(), logLine(u("IO自动测试通过")));
    expectState(w, false, false);
}

// The boxes change every millisecond during a run; the window repaints them
// at most every 40 ms, and once more after the run with the final state.
TEST_F(AutoTest, RepaintsDuringARunAreSpacedAndTheLastStateIsShown)
{
    CQDX5120_VCDlg &w = openCard(board(0));
    QCheckBox *box = qtControl<QCheckBox>(w, IDC_DO_FIRST);
    struct PaintWatch : QObject {
        CQDX5120_VCDlg *window = nullptr;
        int paints = 0;
        int runPaints = 0; // while timer 1 ran
        int remainAtPaint = -1;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                ++paints;
                runPaints += window->isTimerActive(CQDX5120_VCDlg::kAutoTestTimer);
                remainAtPaint = window->AutoRemain();
            }
            return false;
        }
    } watch;
    watch.window = &w;
    box->installEventFilter(&watch);
    QTRY_VERIFY(watch.paints > 0); // shown and painted once

    QElapsedTimer clock;
    qint64 runMs = -1;
    ScopedMessageBoxHook hook(qtMessageBoxHook([&](const QString &text, const QString &) {
        m_boxes << text;
        runMs = clock.elapsed();
        return IDOK;
    }));
    clock.start();
    click(w, "200");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes, QStringList{kDone}, 20000);
    // Repaints start at least 40 ms apart, however long the rounds take.
    EXPECT_LE(watch.runPaints, runMs / 40 + 1) << "in " << runMs << " ms";
    QTRY_COMPARE(watch.remainAtPaint, 0);
    EXPECT_FALSE(box->isChecked());
}

// ---------------------------------------------------------------------------
// Failing rounds

// The first failing round ends the run: the log line and the record on the
// disk (timer 1 already stopped), then the box, the inputs read again into
// 1072, 1078 unchecked, and last the countdown caption.  A program stopped
// while the box is up still leaves the failed board in both.
TEST_F(AutoTest, OpenInputsFailTheFirstRound)
{
    CQDX5120_VCDlg &w = openCard(board(0, "wiring = open\n"));
    click(w);
    w.setControlText(IDC_INPUT_WORD, "12345678");

    struct {
        bool timer = true;
        bool checked = false;
        QString caption;
        QString inputWord;
        std::string log;
        std::string records;
    } atBox;
    ScopedMessageBoxHook hook(qtMessageBoxHook([&](const QString &text, const QString &) {
        m_boxes << text;
        atBox = {w.isTimerActive(CQDX5120_VCDlg::kAutoTestTimer),
                 w.isChecked(IDC_AUTO_TEST),
                 qtString(w.windowTitle()),
                 qtString(w.controlText(IDC_INPUT_WORD)),
                 log(),
                 readFile(folder() + "/data/records.jsonl")};
        return IDOK;
    }));
    const std::vector<Round> rounds = runRounds(w);
    ASSERT_EQ(rounds.size(), 1u);
    const QString message = u("IO自动测试剩余次数:500,输出55555555，输入00000000");
    EXPECT_EQ(m_boxes, QStringList{message});
    EXPECT_FALSE(atBox.timer);
    EXPECT_TRUE(atBox.checked);
    EXPECT_EQ(atBox.caption, kTemplateCaption);
    EXPECT_EQ(atBox.inputWord, "12345678");
    const std::string failureLine =
        kStamp + "IO\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4\xCA\xA3\xD3\xE0\xB4\xCE\xCA\xFD:500,\xCA\xE4\xB3\xF6"
                 "55555555\xA3\xAC\xCA\xE4\xC8\xEB"
                 "00000000\r\n";
    EXPECT_EQ(atBox.log, failureLine);
    ASSERT_EQ(std::count(atBox.records.begin(), atBox.records.end(), '\n'), 1) << atBox.records;
    const nlohmann::json record = nlohmann::json::parse(atBox.records);
    EXPECT_EQ(record["verdict"], "fail");
    EXPECT_EQ(record["details"]["failed_round"], 1);

    EXPECT_EQ(w.controlText(IDC_INPUT_WORD), "00000000");
    EXPECT_EQ(w.windowTitle(), countdown(499));
    EXPECT_EQ(w.AutoRemain(), 499);
    EXPECT_EQ(log(), failureLine);
    EXPECT_EQ(readFile(folder() + "/data/records.jsonl"), atBox.records) << "one record, before the box";
    expectState(w, false, false);

    // The next start counts from 1077 again.
    click(w);
    EXPECT_EQ(w.AutoRemain(), 500);
}

TEST_F(AutoTest, StuckInputFoundInALaterRound)
{
    CQDX5120_VCDlg &w = openCard(board(0));
    click(w);
    ASSERT_EQ(runRounds(w, 0, 100).size(), 100u);
    ch365sim_set_inputs(0, CH365SIM_WIRING_LOOPBACK, 0x80, 0);
    const std::vector<Round> rounds = runRounds(w);
    ASSERT_EQ(rounds.size(), 1u);
    const QString message = u("IO自动测试剩余次数:400,输出55555555，输入AAAAAA2A");
    EXPECT_EQ(m_boxes, QStringList{message});
    EXPECT_EQ(w.controlText(IDC_INPUT_WORD), "AAAAAA2A");
    EXPECT_EQ(w.windowTitle(), countdown(399));
    EXPECT_EQ(log(), logLine(message));
    expectState(w, false, false);
}

// A failing last round: the failure only, no pass line and no completion box.
TEST_F(AutoTest, FailureInTheLastRound)
{
    CQDX5120_VCDlg &w = openCard(board(0, "stuck_high = 0x2\n"));
    click(w, "2");
    const std::vector<Round> rounds = runRounds(w);
    ASSERT_EQ(rounds.size(), 2u);
    EXPECT_EQ(rounds[0].caption, countdown(1));
    const QString message = u("IO自动测试剩余次数:1,输出AAAAAAAA，输入55555557");
    EXPECT_EQ(m_boxes, QStringList{message});
    EXPECT_EQ(w.windowTitle(), countdown(0));
    EXPECT_EQ(log(), logLine(message));
    expectState(w, false, false);
}

// A refused output write shows in the caption for the round, which still
// reads and compares; without a card the round compares a cleared word;
// without a log nothing is written, and the boxes are the same.
TEST_F(AutoTest, RoundsWithoutOutputsCardOrLog)
{
    const struct {
        const char *what;
        std::string ini;
        int index;
        bool refuseOutputs;
        const char *captionAtBox;
        const char *message;
        bool logged;
    } cases[] = {
        {"outputs refused", board(0), 0, true, "QDX5120_DOAll:-3", "IO自动测试剩余次数:3,输出55555555，输入FFFFFFFF",
         true},
        {"no card", board(0) + board(1, "device_id = 1\n"), 1, false, "QDX5120_DOAll:-4",
         "IO自动测试剩余次数:3,输出55555555，输入00000000", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CQDX5120_VCDlg &w = openCard(c.ini, c.index);
        if (c.refuseOutputs)
            ch365sim_refuse_write(0, 0x04, 1);
        QString captionAtBox;
        ScopedMessageBoxHook hook(qtMessageBoxHook([&](const QString &text, const QString &) {
            m_boxes << text;
            captionAtBox = qtString(w.windowTitle());
            return IDOK;
        }));
        click(w, "3");
        const std::vector<Round> rounds = runRounds(w, uint32_t(c.index));
        ASSERT_EQ(rounds.size(), 1u);
        EXPECT_EQ(m_boxes, QStringList{u(c.message)});
        EXPECT_EQ(captionAtBox, c.captionAtBox);
        EXPECT_EQ(w.windowTitle(), countdown(2));
        EXPECT_EQ(w.controlText(IDC_SET_ALL), "55555555");
        EXPECT_EQ(log(), c.logged ? logLine(u(c.message)) : "");
        if (!c.logged) {
            EXPECT_EQ(w.m_pLog, nullptr);
            EXPECT_TRUE(QDir(QString::fromStdString(folder() + "/data")).entryList({"*.txt"}, QDir::Files).isEmpty());
        }
        expectState(w, false, false);
        m_boxes.clear();
        destroyLauncher();
        ch365sim_reset();
        std::remove((folder() + "/data/SN0.txt").c_str());
        ::rmdir((folder() + "/data").c_str());
    }
}

// ---------------------------------------------------------------------------
// Starting and stopping

// A count of 0 or less arms the test without rounds: 1078 stays checked and
// the ticks touch nothing until it is unchecked.
TEST_F(AutoTest, CountOfZeroOrBelowArmsWithoutRounds)
{
    CQDX5120_VCDlg &w = openCard(board(0));
    for (const char *count : {"0", "-3"}) {
        SCOPED_TRACE(count);
        click(w, count);
        expectState(w, true, true);
        EXPECT_EQ(w.AutoRemain(), QString(count).toInt());
        ch365sim_clear_access_counts(0);
        for (int tick = 0; tick < 3; ++tick)
            w.OnTimer(CQDX5120_VCDlg::kAutoTestTimer);
        EXPECT_EQ(ch365sim_access_count(0, CH365SIM_ALL, CH365SIM_ALL), 0u);
        EXPECT_EQ(w.windowTitle(), kTemplateCaption);
        EXPECT_EQ(w.controlText(IDC_SET_ALL), "00000000");
        expectState(w, true, true);
        click(w);
        expectState(w, false, false);
    }
    EXPECT_TRUE(m_boxes.isEmpty());
    EXPECT_FALSE(exists(folder() + "/data/SN0.txt"));
}

// Unchecking stops a run where it is; checking again starts a full run with
// the count of 1077.  Every click switches the polling off.
TEST_F(AutoTest, UncheckingStopsAndCheckingRestarts)
{
    CQDX5120_VCDlg &w = openCard(board(0));
    click(w);
    ASSERT_EQ(runRounds(w, 0, 11).size(), 11u);

    qtControl<QCheckBox>(w, IDC_TIMED_READ)->click(); // the operator resumes the polling
    ASSERT_TRUE(w.isTimerActive(CQDX5120_VCDlg::kPollTimer));
    click(w, "20");
    expectState(w, false, false);
    EXPECT_EQ(w.AutoRemain(), 489);
    EXPECT_EQ(w.windowTitle(), countdown(489));
    EXPECT_EQ(w.m_nAutoCount, 20);

    qtControl<QCheckBox>(w, IDC_TIMED_READ)->click();
    click(w);
    expectState(w, true, true);
    EXPECT_EQ(w.AutoRemain(), 20);
    const std::vector<Round> rounds = runRounds(w);
    ASSERT_EQ(rounds.size(), 20u);
    EXPECT_EQ(rounds.front().output, 0xAAAAAAAAu) << "the pattern after the last one shown";
    EXPECT_EQ(rounds.front().caption, countdown(19));
    EXPECT_EQ(m_boxes, QStringList{kDone});
}

// A count that is no integer: the prompt, and the run takes the old count.
TEST_F(AutoTest, CountThatIsNoIntegerKeepsTheOldCount)
{
    CQDX5120_VCDlg &w = openCard(board(0));
    click(w, "zwei");
    EXPECT_EQ(m_boxes, QStringList{u("请输入一个整数。")});
    expectState(w, true, true);
    EXPECT_EQ(w.AutoRemain(), 500);
}

// Closing the window halts a run or an armed test with 1078 checked; a
// click then unchecks it.
TEST_F(AutoTest, ClosingTheWindowHaltsTheTest)
{
    CQDX5120_VCDlg &w = openCard(board(0) + board(1), 1);
    CInfoDlg &l = launcher();
    for (const char *count : {"500", "0"}) {
        SCOPED_TRACE(count);
        click(w, count);
        runRounds(w, 1, 3);
        w.close();
        EXPECT_FALSE(w.isVisible());
        expectState(w, true, false);
        const int remain = w.AutoRemain();

        pick(l, IDC_CARD_LIST, 1);
        qtControl<QPushButton>(l, IDC_OPEN)->click(); // shown again, card open again
        ASSERT_NE(w.m_hCard, nullptr);
        EXPECT_TRUE(w.isTimerActive(CQDX5120_VCDlg::kPollTimer)) << "the reopened card is polled";
        EXPECT_TRUE(w.isChecked(IDC_AUTO_TEST));
        EXPECT_FALSE(w.isTimerActive(CQDX5120_VCDlg::kAutoTestTimer));
        click(w);
        expectState(w, false, false);
        EXPECT_EQ(w.AutoRemain(), remain);
    }
    EXPECT_TRUE(m_boxes.isEmpty());
}

// A serial number programmed while a run goes on gives the board its new log
// at once: the run's verdict goes there, not to the log of the old number.
TEST_F(AutoTest, SerialNumberProgrammedDuringARunTakesTheVerdict)
{
    const struct {
        const char *what;
        const char *extra;
        QString line;
    } cases[] = {
        {"passing", "", u("IO自动测试通过")},
        {"failing", "stuck_high = 0x2\n", u("IO自动测试剩余次数:2,输出AAAAAAAA，输入55555557")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CQDX5120_VCDlg &w = openCard(board(0, c.extra));
        click(w, "3");
        ASSERT_EQ(runRounds(w, 0, 1).size(), 1u);
        auto *edit = qtControl<QLineEdit>(w, IDC_SERIAL_NO);
        edit->setText("NEWSN");
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_NE(w.m_pLog, nullptr);
        w.m_pLog->SetClock([] { return station::LocalTime{2024, 3, 7, 8, 5, 9, 42}; });
        runRounds(w);
        EXPECT_EQ(log(), "");
        EXPECT_EQ(log("NEWSN"), logLine(c.line));
        destroyLauncher();
        ch365sim_reset();
        std::remove((folder() + "/data/NEWSN.txt").c_str());
        m_boxes.clear();
    }
}

// ---------------------------------------------------------------------------
// Records

// A run leaves one record with every field beside the board's log, whose
// line is the same as ever; a failed run names its round.
TEST_F(AutoTest, RunsAreRecorded)
{
    CQDX5120_VCDlg &w = openCard(board(0) + board(1, "wiring = open\n"));
    ScopedMessageBoxHook hook(qtMessageBoxHook([&](const QString &text, const QString &) {
        m_boxes << text;
        return IDOK;
    }));
    ::setenv(station::kStationVariable, "bench-9", 1);
    click(w, "3");
    runRounds(w);
    ::unsetenv(station::kStationVariable);
    EXPECT_EQ(log(), logLine(u("IO自动测试通过")));

    const auto records = [this] {
        std::vector<nlohmann::json> lines;
        std::istringstream in(readFile(folder() + "/data/records.jsonl"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line));
        return lines;
    };
    std::vector<nlohmann::json> lines = records();
    ASSERT_EQ(lines.size(), 1u);
    const nlohmann::json &r = lines[0];
    EXPECT_EQ(r.size(), 18u) << r.dump();
    EXPECT_EQ(r["schema"], 1);
    EXPECT_EQ(r["id"].get<std::string>().size(), 32u);
    EXPECT_EQ(r["seq"], 1);
    EXPECT_EQ(r["time"].get<std::string>().size(), 29u) << r["time"]; // 2026-12-16T15:40:01.123+08:00
    EXPECT_EQ(r["started"].get<std::string>().size(), 29u) << r["started"];
    EXPECT_LE(r["started"].get<std::string>(), r["time"].get<std::string>());
    EXPECT_GE(r["duration_ms"].get<int64_t>(), 0);
    EXPECT_EQ(r["station"], "bench-9");
    EXPECT_FALSE(r["operator"].get<std::string>().empty());
    EXPECT_EQ(r["program"], "QDX5120_VC");
    EXPECT_FALSE(r["version"].get<std::string>().empty());
    EXPECT_EQ(r["card"], (nlohmann::json{{"index", 0}, {"address", "simulated"}}));
    EXPECT_EQ(r["serial"], "SN0");
    EXPECT_EQ(r["serial_hex"], nullptr);
    EXPECT_EQ(r["name"], "BOARD0");
    EXPECT_EQ(r["kind"], "loopback");
    EXPECT_EQ(r["verdict"], "pass");
    EXPECT_EQ(r["details"], (nlohmann::json{{"rounds", 3},
                                            {"failed_round", nullptr},
                                            {"output", 0x55555555},
                                            {"input", 0xAAAAAAAA},
                                            {"failed_inputs", nlohmann::json::array()}}));
    EXPECT_EQ(r["log"], folder() + "/data/SN0.txt");

    // Card 1 fails its first round.
    destroyLauncher();
    CQDX5120_VCDlg &w1 = openCard(board(0) + board(1, "wiring = open\n"), 1);
    click(w1, "3");
    runRounds(w1, 1);
    lines = records();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["card"]["index"], 1);
    EXPECT_EQ(lines[1]["serial"], "SN1");
    EXPECT_EQ(lines[1]["verdict"], "fail");
    EXPECT_EQ(lines[1]["seq"], 2);
    EXPECT_EQ(lines[1]["details"],
              (nlohmann::json{{"rounds", 3},
                              {"failed_round", 1},
                              {"output", 0x55555555},
                              {"input", 0},
                              {"failed_inputs", {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31}}}));
}
