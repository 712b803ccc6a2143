// The counter window on simulated card 0: settings to the card, the
// read-back, the column controls, the keyboard, refused entries, failing
// reads and the owner closing its card.
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "counter_fixture.h"
#include "ctread_fault.h"

namespace countertest {
namespace {

QStringList repeated(const QString &text, int n = CDlgCounter::kCounters)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << text;
    return out;
}

QList<bool> flags(bool b, int n = CDlgCounter::kCounters)
{
    QList<bool> out;
    for (int i = 0; i < n; ++i)
        out << b;
    return out;
}

TEST_F(CounterWindowTest, OpensWithTheDefaultsAndCountsAtOneKilohertz)
{
    EXPECT_EQ(dlg().windowTitle(), QString::fromUtf8("计数器测试"));
    EXPECT_EQ(checks(IDC_ENABLE_FIRST), flags(true));
    EXPECT_EQ(terminals(), repeated("65535"));
    EXPECT_EQ(checks(IDC_OUTEN_FIRST), flags(true));
    EXPECT_EQ(texts(IDC_SOURCE_FIRST), repeated(QString::fromUtf8("内部")));
    EXPECT_EQ(checks(IDC_CASCADE_FIRST, 8), flags(false, 8));
    EXPECT_TRUE(dlg().isChecked(IDC_LATCH));
    EXPECT_EQ(dlg().controlText(IDC_ALL_TERMINAL), "65535");
    EXPECT_EQ(dlg().controlText(IDC_FILTER), "0");
    EXPECT_EQ(dlg().controlText(IDC_ALL_SOURCE), QString::fromUtf8("内部"));
    EXPECT_TRUE(dlg().isChecked(IDC_ALL_ENABLE));
    EXPECT_TRUE(dlg().isChecked(IDC_ALL_OUTEN));
    EXPECT_FALSE(dlg().isChecked(IDC_ALL_CASCADE));
    EXPECT_EQ(counts(), repeated(""));
    EXPECT_FALSE(dlg().isTimerActive(CDlgCounter::kReadTimer));
    EXPECT_EQ(writes(), 0u) << "opening the window leaves the card alone";

    click(IDC_START);
    EXPECT_EQ(reg(kEnable, 2), 0xFFFFu);
    EXPECT_EQ(reg(kOutEn, 2), 0xFFFFu);
    // One bit per counter, set for an external source, so all sixteen on the internal clock give
    // 0.
    EXPECT_EQ(reg(kSource, 2), 0u);
    EXPECT_EQ(reg(kLink, 1), 0u);
    EXPECT_EQ(reg(kFilter, 1), 0u);
    EXPECT_EQ(reg(kLock, 1), 0u);
    for (int i = 0; i < CDlgCounter::kCounters; ++i)
        EXPECT_EQ(counter(i).terminal, 65535) << i;
    EXPECT_TRUE(dlg().isTimerActive(CDlgCounter::kReadTimer));
    int running = 0;
    // isTimerActive() tells no period, so the interval is read from the QTimer objects below the
    // dialog. Counting the active ones also shows that Start set up a single timer.
    for (const QTimer *t : qtDialog(dlg())->findChildren<QTimer *>()) {
        if (t->isActive()) {
            ++running;
            EXPECT_EQ(t->interval(), 1000);
        }
    }
    EXPECT_EQ(running, 1);

    // advanceMs() moves the simulated counters and tick() calls the timer handler directly, so the
    // test does not wait in real time. At 1 kHz, 1000 ms add 1000 counts.
    advanceMs(1000);
    tick();
    EXPECT_EQ(counts(), repeated("1000"));
    advanceMs(1000);
    tick();
    EXPECT_EQ(counts(), repeated("2000"));
    EXPECT_TRUE(dlg().isTimerActive(CDlgCounter::kReadTimer));
    EXPECT_EQ(dlg().windowTitle(), QString::fromUtf8("计数器测试"));
}

TEST_F(CounterWindowTest, TwoSecondPresetThenStartCascadesAllPairs)
{
    click(IDC_PRESET_2S);
    EXPECT_EQ(writes(), 0u) << "the preset sends nothing";
    QStringList expected;
    for (int k = 0; k < 8; ++k)
        expected << "2000"
                 << "1000";
    EXPECT_EQ(terminals(), expected);
    EXPECT_EQ(checks(IDC_CASCADE_FIRST, 8), flags(true, 8));
    EXPECT_EQ(checks(IDC_ENABLE_FIRST), flags(true)) << "count enable untouched";
    EXPECT_EQ(checks(IDC_OUTEN_FIRST), flags(true)) << "output enable untouched";

    click(IDC_START);
    // Both partners of a pair report cascaded, while the link register holds one bit per pair:
    // eight pairs give 0xFF below.
    for (int i = 0; i < CDlgCounter::kCounters; ++i) {
        EXPECT_EQ(counter(i).terminal, i % 2 == 0 ? 2000 : 1000) << i;
        EXPECT_EQ(counter(i).cascaded, 1) << i;
    }
    EXPECT_EQ(reg(kLink, 1), 0xFFu);
    EXPECT_EQ(reg(kEnable, 2), 0xFFFFu);
    EXPECT_EQ(reg(kSource, 2), 0u);
    EXPECT_EQ(reg(kOutEn, 2), 0xFFFFu);

    // Each even counter wraps every 2.001 s and toggles its output; its odd
    // partner counts the wraps.
    advanceMs(3 * 2001 + 500);
    // 6503 ms have passed. A terminal value of 2000 gives 2001 states (0 to 2000), so three wraps
    // use up 6003 counts and the even counter shows the remaining 500.
    tick();
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(dlg().controlText(IDC_COUNT_FIRST + 2 * k), "500") << k;
        EXPECT_EQ(dlg().controlText(IDC_COUNT_FIRST + 2 * k + 1), "3") << k;
        EXPECT_EQ(counter(2 * k).output, 1) << "three toggles leave the output high";
    }
}

// With every register access taking 1 ms of simulated time, a read-back
// without the latch sees counter i one millisecond later than counter i-1;
// with the latch all sixteen counts come from one instant.
TEST_F(CounterWindowTest, LatchMakesOneSnapshot)
{
    for (bool latch : {true, false}) {
        SCOPED_TRACE(latch ? "latch on" : "latch off");
        // The box starts checked, so the first pass clicks nothing and the second clicks once. The
        // click alone changes only the box; the Start that follows makes the window take the
        // option.
        if (dlg().isChecked(IDC_LATCH) != latch)
            click(IDC_LATCH);
        click(IDC_START);
        advanceMs(100);
        clearAccesses();
        // The step is on for the tick alone, so that neither Start nor the checks move the
        // counters.
        ch365sim_set_clock_step_us(1000);
        tick();
        ch365sim_set_clock_step_us(0);

        // Only differences from counter 0 are compared, because the second pass goes on from
        // counts already run up. At 1 kHz one access of 1 ms is one count: without the latch
        // counter 15 reads 15 more than counter 0, with it 0 more.
        const QStringList c = counts();
        for (int i = 1; i < CDlgCounter::kCounters; ++i)
            EXPECT_EQ(c[i].toInt() - c[0].toInt(), latch ? 0 : i) << "counter " << i;
        // A latched read-back writes the lock register twice, once to set the latch and once to
        // release it.
        EXPECT_EQ(writes(kLock), latch ? 2u : 0u);
        EXPECT_EQ(reg(kLock, 1), 0u) << "the latch is released after the read-back";
        EXPECT_EQ(counter(0).latched, 0);
    }
}

// Lock writes during a tick show which setting is in force: two while the window's member says
// latch, none once it does not. The check box may differ from the member until the entries are
// taken.
TEST_F(CounterWindowTest, LatchOptionIsTakenOnlyByStartOrEnterInTheCommonTerminal)
{
    click(IDC_START);
    click(IDC_LATCH); // off, not yet taken
    clearAccesses();
    tick();
    EXPECT_EQ(writes(kLock), 2u) << "still latching";

    // Enter here takes the window's entries into the members, the latch option among them, without
    // a Start.
    press(IDC_ALL_TERMINAL, Qt::Key_Return);
    EXPECT_FALSE(dlg().m_bLatchRead);
    clearAccesses();
    tick();
    EXPECT_EQ(writes(kLock), 0u);

    click(IDC_LATCH); // on again
    click(IDC_START);
    clearAccesses();
    tick();
    EXPECT_EQ(writes(kLock), 2u);
}

TEST_F(CounterWindowTest, StopTurnsOffEnablesAndOutputsOnly)
{
    // Counter 3 gets the external source, which SetUp configured at 100 Hz: 1500 ms give it 150
    // counts, against 1500 for counter 0 on the internal clock. It also sets bit 3 of the source
    // mask, the 0x0008 expected after Stop.
    pick(IDC_SOURCE_FIRST + 3, 1);
    dlg().setControlText(IDC_TERMINAL_FIRST + 5, "777");
    click(IDC_START);
    advanceMs(1500);
    tick();
    const QStringList shown = counts();
    ASSERT_EQ(shown[0], "1500");
    ASSERT_EQ(shown[3], "150") << "external source at 100 Hz";
    const QStringList terminalTexts = terminals();

    clearAccesses();
    click(IDC_STOP);
    EXPECT_EQ(reg(kEnable, 2), 0u);
    EXPECT_EQ(reg(kOutEn, 2), 0u);
    EXPECT_EQ(reg(kSource, 2), 0x0008u) << "sources stay";
    EXPECT_EQ(counter(5).terminal, 777) << "terminal values stay";
    // A total of two, with one write at each of the two offsets below, leaves no room for a write
    // to any other register.
    EXPECT_EQ(writes(), 2u) << "exactly the enable and output-enable masks";
    EXPECT_EQ(writes(kEnable), 1u);
    EXPECT_EQ(writes(kOutEn), 1u);
    EXPECT_FALSE(dlg().isTimerActive(CDlgCounter::kReadTimer));
    EXPECT_TRUE(qtControl(dlg(), IDC_START)->isEnabled());

    // The window keeps what it showed and what it holds.
    advanceMs(1000);
    EXPECT_EQ(counts(), shown);
    EXPECT_EQ(terminals(), terminalTexts);
    EXPECT_EQ(dlg().m_nTerminal[5], 777u);
    EXPECT_EQ(dlg().m_nSource[3], 1);
    EXPECT_EQ(checks(IDC_ENABLE_FIRST), flags(true));
    // Read from the simulator and not from the window, whose text would stay at 1500 without a
    // tick anyway. The further 1000 ms added nothing.
    EXPECT_EQ(counter(0).count, 1500) << "a stopped counter holds its count";

    // Stop while idle still writes the zero masks.
    clearAccesses();
    click(IDC_STOP);
    EXPECT_EQ(writes(kEnable), 1u);
    EXPECT_EQ(writes(kOutEn), 1u);
}

TEST_F(CounterWindowTest, RefusedEntryStopsStartBeforeAnythingIsWritten)
{
    // Each case spoils one field and leaves the others good, so the prompt and the focus can only
    // come from that field. The values cover just past the upper limit, below zero, empty and not
    // a number.
    const struct {
        const char *what;
        int id;
        const char *text;
        QString prompt;
    } cases[] = {
        {"terminal value 65536", IDC_TERMINAL_FIRST, "65536", rangePrompt(0, 65535)},
        {"terminal value as text", IDC_TERMINAL_FIRST + 15, "abc", rangePrompt(0, 65535)},
        {"empty terminal value", IDC_TERMINAL_FIRST + 7, "", rangePrompt(0, 65535)},
        {"negative terminal value", IDC_TERMINAL_FIRST + 2, "-1", rangePrompt(0, 65535)},
        {"common terminal value 70000", IDC_ALL_TERMINAL, "70000", rangePrompt(0, 65535)},
        {"common terminal value as text", IDC_ALL_TERMINAL, "x1", rangePrompt(0, 65535)},
        {"filter 256", IDC_FILTER, "256", rangePrompt(0, 255)},
        {"filter as text", IDC_FILTER, "x", rangePrompt(0, 255)},
    };
    click(IDC_START); // running with the defaults
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The good text is put back at the end of the pass; otherwise the next case would be
        // refused at this field instead of its own.
        const std::string before = dlg().controlText(c.id);
        dlg().setControlText(c.id, c.text);
        clearAccesses();
        click(IDC_START);
        // Comparing the whole list also checks that the refusal prompts just once. It is cleared
        // afterwards because TearDown fails on any prompt left in it.
        EXPECT_EQ(m_prompts, QStringList{c.prompt});
        m_prompts.clear();
        EXPECT_EQ(writes(), 0u) << "nothing reaches the card";
        EXPECT_EQ(dlg().focusedControlId(), c.id);
        EXPECT_TRUE(dlg().isTimerActive(CDlgCounter::kReadTimer)) << "the read-back goes on";
        dlg().setControlText(c.id, before);
    }
    // It goes on with the settings of the last good Start.
    advanceMs(1000);
    tick();
    // The virtual clock stood still during the refused Starts, so only the 1000 ms just added are
    // counted.
    EXPECT_EQ(counts(), repeated("1000"));
}

// The exchange runs field by field, stops at the first refused entry and does not roll back. After
// a refusal the members therefore hold new values for the fields before it and old ones from it
// onwards, while the card has received nothing.
TEST_F(CounterWindowTest, RefusedEntryKeepsTheFieldsTakenBeforeIt)
{
    dlg().setControlText(IDC_TERMINAL_FIRST + 0, "123");
    click(IDC_ENABLE_FIRST + 3); // exchanged before terminal 3
    dlg().setControlText(IDC_TERMINAL_FIRST + 3, "65536");
    click(IDC_OUTEN_FIRST + 3); // exchanged after it
    click(IDC_START);
    EXPECT_EQ(m_prompts, QStringList{rangePrompt(0, 65535)});
    m_prompts.clear();
    EXPECT_EQ(dlg().m_nTerminal[0], 123u);
    EXPECT_FALSE(dlg().m_bCountEnable[3]);
    // The refused 65536 did not reach the member, which keeps its default.
    EXPECT_EQ(dlg().m_nTerminal[3], 65535u);
    // The click cleared the box, but the exchange stopped before reaching it, so the member is
    // still set.
    EXPECT_TRUE(dlg().m_bOutEnable[3]);
    EXPECT_EQ(writes(), 0u);
    EXPECT_FALSE(dlg().isTimerActive(CDlgCounter::kReadTimer));
}

TEST_F(CounterWindowTest, EnterInTheCommonTerminalFillsAllSixteen)
{
    // A valid entry is copied to all sixteen terminal fields, and blanks around the number are
    // accepted. A refused one gives a prompt and leaves the column at 65535.
    const struct {
        const char *what;
        const char *text;
        QStringList prompts;
        QStringList terminalsAfter;
    } cases[] = {
        {"a valid value", "100", {}, repeated("100")},
        {"with blanks", " 0 ", {}, repeated("0")},
        {"out of range", "65536", {rangePrompt(0, 65535)}, repeated("65535")},
        {"not a number", "abc", {rangePrompt(0, 65535)}, repeated("65535")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The case before may have filled the column and left its text in the common field.
        // Members are reset first, then UpdateData(false) writes them to the controls, so that the
        // Start below is accepted and gives the card 65535 everywhere.
        for (int i = 0; i < CDlgCounter::kCounters; ++i)
            dlg().m_nTerminal[i] = 65535;
        dlg().m_nAllTerminal = 65535;
        dlg().UpdateData(false);
        click(IDC_START);
        clearAccesses();

        dlg().setControlText(IDC_ALL_TERMINAL, c.text);
        // The main and the keypad Enter key must act alike. The text stays in the field between
        // the two presses, so a refused entry prompts again at the second one.
        for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
            press(IDC_ALL_TERMINAL, key);
            EXPECT_EQ(m_prompts, c.prompts);
            m_prompts.clear();
        }
        EXPECT_EQ(terminals(), c.terminalsAfter);
        EXPECT_EQ(writes(), 0u) << "the card is unchanged, and Stop was not pressed";
        EXPECT_TRUE(dlg().isTimerActive(CDlgCounter::kReadTimer));
        // Still the values of the Start at the head of the pass: Enter fills the window's fields
        // only.
        for (int i = 0; i < CDlgCounter::kCounters; ++i)
            EXPECT_EQ(counter(i).terminal, 65535) << i;
    }
    // The next Start takes the filled values to the card.
    dlg().setControlText(IDC_ALL_TERMINAL, "100");
    press(IDC_ALL_TERMINAL, Qt::Key_Return);
    click(IDC_START);
    for (int i = 0; i < CDlgCounter::kCounters; ++i)
        EXPECT_EQ(counter(i).terminal, 100) << i;
}

TEST_F(CounterWindowTest, EnterElsewherePressesStop)
{
    const struct {
        const char *what;
        int id;
    } cases[] = {
        {"terminal edit", IDC_TERMINAL_FIRST + 4},
        {"filter edit", IDC_FILTER},
        {"source list", IDC_SOURCE_FIRST},
        {"count enable box", IDC_ENABLE_FIRST + 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        click(IDC_START);
        // Makes sure the masks were set, so that the zeros below can only come from the Enter key.
        ASSERT_EQ(reg(kEnable, 2), 0xFFFFu);
        press(c.id, Qt::Key_Return);
        EXPECT_EQ(reg(kEnable, 2), 0u);
        EXPECT_EQ(reg(kOutEn, 2), 0u);
        EXPECT_FALSE(dlg().isTimerActive(CDlgCounter::kReadTimer));
        // Enter must not close or hide the window, as a dialog's default handling of the key could
        // do.
        EXPECT_TRUE(dlg().isVisible());
    }
    // Enter on the Start button presses Start.
    press(IDC_START, Qt::Key_Return);
    EXPECT_TRUE(dlg().isTimerActive(CDlgCounter::kReadTimer));
}

TEST_F(CounterWindowTest, ColumnControlsSetTheirColumnAndDropUntakenTyping)
{
    // The common enable and output boxes start checked, so one click switches their columns off.
    // The common cascade box starts clear, so its click switches the eight pairs on.
    const struct {
        const char *what;
        std::function<void()> act;
        int firstId;
        int n;
        bool expected; // check boxes of the column after the act
    } boxColumns[] = {
        {"count enable for all", [this] { click(IDC_ALL_ENABLE); }, IDC_ENABLE_FIRST, 16, false},
        {"output enable for all", [this] { click(IDC_ALL_OUTEN); }, IDC_OUTEN_FIRST, 16, false},
        {"cascade for all", [this] { click(IDC_ALL_CASCADE); }, IDC_CASCADE_FIRST, 8, true},
    };
    for (const auto &c : boxColumns) {
        SCOPED_TRACE(c.what);
        // Typed but not taken: the members still hold 65535 and 0. The column control rewrites the
        // window from the members, which is why both texts are gone afterwards.
        dlg().setControlText(IDC_TERMINAL_FIRST, "500");
        dlg().setControlText(IDC_FILTER, "9");
        // With one box changed beforehand, a column control that merely toggled each box would
        // leave this one different from the rest. Only setting all boxes to the same value passes.
        click(c.firstId + 1); // one box of the column differs from the rest
        c.act();
        EXPECT_EQ(checks(c.firstId, c.n), flags(c.expected, c.n));
        EXPECT_EQ(dlg().controlText(IDC_TERMINAL_FIRST), "65535");
        EXPECT_EQ(dlg().controlText(IDC_FILTER), "0");
    }
    // The boxes alone could be right on screen only; the members are what the next Start sends.
    EXPECT_EQ(QList<bool>(std::begin(dlg().m_bCountEnable), std::end(dlg().m_bCountEnable)), flags(false));
    EXPECT_EQ(QList<bool>(std::begin(dlg().m_bOutEnable), std::end(dlg().m_bOutEnable)), flags(false));
    EXPECT_EQ(QList<bool>(std::begin(dlg().m_bCascade), std::end(dlg().m_bCascade)), flags(true, 8));

    // The source column, picked in list 1166.
    dlg().setControlText(IDC_TERMINAL_FIRST, "500");
    pick(IDC_ALL_SOURCE, 1);
    EXPECT_EQ(texts(IDC_SOURCE_FIRST), repeated(QString::fromUtf8("外部")));
    for (int s : dlg().m_nSource)
        EXPECT_EQ(s, 1);
    EXPECT_EQ(dlg().controlText(IDC_TERMINAL_FIRST), "65535");
    EXPECT_EQ(writes(), 0u) << "column controls send nothing";

    // The card gets the columns with the next Start.
    click(IDC_START);
    EXPECT_EQ(reg(kEnable, 2), 0u);
    EXPECT_EQ(reg(kOutEn, 2), 0u);
    EXPECT_EQ(reg(kSource, 2), 0xFFFFu);
    EXPECT_EQ(reg(kLink, 1), 0xFFu);
}

TEST_F(CounterWindowTest, FailingReadStopsTheReadBackAtThatCounter)
{
    // First, middle and last counter, to cover a read-back that shows nothing new, part of the
    // counts, and all but one.
    for (int j : {0, 7, 15}) {
        SCOPED_TRACE(testing::Message() << "fails at counter " << j);
        // Start does not clear an error caption, so the text of the pass before would otherwise
        // still be there and the caption check below would prove nothing.
        dlg().setWindowTitle("计数器测试");
        click(IDC_START);
        advanceMs(1000);
        tick();
        const QStringList before = counts();
        ASSERT_EQ(before, repeated("1000"));
        advanceMs(1000);
        {
            // The fault object lives in this block only, for a single tick.
            ctfault::FailAt fail(j, -4);
            tick();
        }
        const QStringList after = counts();
        // Counts are shown as they are read, not all at the end. With j = 7, counters 0 to 6
        // already show 2000 while 7 to 15 keep the 1000 of the tick before.
        for (int i = 0; i < CDlgCounter::kCounters; ++i)
            EXPECT_EQ(after[i], i < j ? "2000" : "1000") << "counter " << i;
        EXPECT_EQ(dlg().windowTitle(), "QDX5120_CTRead error:-4");
        EXPECT_FALSE(dlg().isTimerActive(CDlgCounter::kReadTimer));
        EXPECT_TRUE(qtControl(dlg(), IDC_START)->isEnabled());
        // The failure ends the read-back before its release step, so the lock register keeps its
        // bits until the next Start.
        EXPECT_EQ(reg(kLock, 1), 0xFFu) << "the latch is left set";

        // Start releases the latch; the caption keeps the error.
        click(IDC_START);
        EXPECT_EQ(reg(kLock, 1), 0u);
        EXPECT_EQ(dlg().windowTitle(), "QDX5120_CTRead error:-4");
        EXPECT_TRUE(dlg().isTimerActive(CDlgCounter::kReadTimer));
        // The next pass expects 1000 again although the counters had reached 2000. That relies on
        // this Stop: counters enabled anew start from zero, whereas a Start on running counters
        // lets them go on.
        click(IDC_STOP);
    }
}

TEST_F(CounterWindowTest, WithoutACardTheFirstReadFails)
{
    CDlgCounter lone; // never given a card
    lone.Create();
    clearAccesses();
    // The fixture's click() works on dlg() only, and this is a second, separate window.
    qobject_cast<QAbstractButton *>(qtControl(lone, IDC_START))->click();
    // Start does not look for a card: the timer runs, and the missing card shows only when the
    // first read returns -4, which stops the timer.
    EXPECT_TRUE(lone.isTimerActive(CDlgCounter::kReadTimer));
    lone.OnTimer(CDlgCounter::kReadTimer);
    EXPECT_EQ(lone.windowTitle(), "QDX5120_CTRead error:-4");
    for (int i = 0; i < CDlgCounter::kCounters; ++i)
        EXPECT_EQ(lone.controlText(IDC_COUNT_FIRST + i), "") << i;
    EXPECT_FALSE(lone.isTimerActive(CDlgCounter::kReadTimer));
    // The fixture's own card 0 is open all the while, so zero accesses show that the lone window
    // did not reach it either.
    EXPECT_EQ(writes() + reads(), 0u);
}

// The owner closes its card while the read-back runs: the window must make no
// further call with the freed record (AddressSanitizer reports one), and it
// works with the card the owner opens next.
TEST_F(CounterWindowTest, OwnerClosingTheCardEndsTheReadBack)
{
    click(IDC_START);
    advanceMs(1000);
    tick();
    ASSERT_EQ(counts(), repeated("1000"));

    // closeCard() passes the null handle to the window before it closes the device, so the window
    // has let go of the record by the time it is freed.
    owner().closeCard();
    EXPECT_EQ(ch365sim_open_count(0), 0);
    EXPECT_EQ(dlg().card(), nullptr);
    EXPECT_FALSE(dlg().isTimerActive(CDlgCounter::kReadTimer)) << "the read-back ends with the card";
    EXPECT_TRUE(dlg().isVisible());

    // A tick, Start and Stop without a card reach no card.
    clearAccesses();
    advanceMs(1000);
    tick();
    EXPECT_EQ(dlg().windowTitle(), "QDX5120_CTRead error:-4");
    // The failed read leaves the earlier counts on screen instead of blanking them.
    EXPECT_EQ(counts(), repeated("1000"));
    click(IDC_START);
    tick();
    click(IDC_STOP);
    EXPECT_EQ(writes() + reads(), 0u);

    // The owner opens the card again: the window uses the new record.  The
    // card went on counting meanwhile (opening and closing leave the
    // counters alone), so the counts go on from 2000.
    ASSERT_TRUE(owner().openCard(0));
    EXPECT_EQ(dlg().card(), owner().m_hCard);
    click(IDC_START);
    EXPECT_EQ(reg(kEnable, 2), 0xFFFFu);
    EXPECT_GT(writes(), 0u);
    advanceMs(250);
    tick();
    // 1000 counts before the close, 1000 while no handle was open and 250 since make 2250. The
    // Stop without a card never reached the enable mask, so the counters kept running and this
    // Start did not set them back to zero.
    EXPECT_EQ(counts(), repeated("2250"));
    EXPECT_TRUE(dlg().isTimerActive(CDlgCounter::kReadTimer));
}

TEST_F(CounterWindowTest, EscAndTheCloseBoxOnlyHide)
{
    const struct {
        const char *what;
        std::function<void()> act;
    } cases[] = {
        {"Esc", [this] { press(IDC_TERMINAL_FIRST, Qt::Key_Escape); }},
        {"close box", [this] { dlg().close(); }},
    };
    // One Start serves both cases: if hiding the window stopped the read-back, the timer check of
    // that pass would fail.
    click(IDC_START);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clearAccesses();
        c.act();
        EXPECT_FALSE(dlg().isVisible());
        // Checked before the tick below, because a latched read-back writes the lock register
        // itself.
        EXPECT_EQ(writes(), 0u) << "no Stop";
        EXPECT_TRUE(dlg().isTimerActive(CDlgCounter::kReadTimer));
        advanceMs(1000);
        tick();
        // One read per counter since the clear at the head of the pass; the two lock accesses are
        // writes and do not count here.
        EXPECT_EQ(reads(), 16u) << "the read-back goes on while hidden";
        dlg().show(); // what the owner's button 1073 does
        EXPECT_TRUE(dlg().isVisible());
    }
}

} // namespace
} // namespace countertest
