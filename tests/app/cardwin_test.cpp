// The card test window: initialisation and its failures, input polling,
// output bits, the output word from the combo box, the walking one, the
// caption as status line, Enter and Esc, showing a closed window again and
// the About box.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "CAboutDlg.h"
#include "app_fixture.h"
#include "ch365sim.h"
#include "card_holder.h"
#include "station/folder.h"

using namespace apptest;

namespace {

// Every test that expects no reported failure compares the caption with this text. A failed output
// or polling call replaces it with the function name and return value, such as "QDX5120_DOBit:-3".
// The walking step is an exception, because its failure leaves the caption alone.
const QString kTemplateCaption = QString::fromUtf8("QDX5120生产测试程序");

class CardWindow : public AppTest {
protected:
    // The output boxes as a word.
    static uint32_t boxes(const CQDX5120_VCDlg &w, int first = IDC_DO_FIRST)
    {
        // Relies on 32 consecutive control ids, with box i giving bit i: only boxes 6 and 7
        // checked gives 0xC0. Passing IDC_DI_FIRST as `first` reads the input boxes the same way.
        uint32_t word = 0;
        for (int i = 0; i < 32; ++i)
            word |= uint32_t(w.isChecked(first + i)) << i;
        return word;
    }

    // Types into the combo box's text field as the operator does.
    static void typeOutputWord(CQDX5120_VCDlg &w, const QString &text)
    {
        // The old text is cleared first, since the keys would otherwise add to it. Each key is
        // applied as it arrives, so typing "FF" first writes 0xF and then 0xFF. Tests that count
        // or refuse writes have to allow for that.
        auto *combo = qtControl<QComboBox>(w, IDC_SET_ALL);
        combo->setEditText(QString());
        combo->setFocus();
        QTest::keyClicks(combo, text);
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Initialisation

TEST_F(CardWindow, InitialisationShowsTheCard)
{
    // Without an io_base line card 0 sits at E000, as the unreadable serial number case below
    // shows. The C000 expected here can therefore only have come from this card's own setting.
    CQDX5120_VCDlg &w = openCard(card(0, "io_base = 0xC000\n"));
    EXPECT_EQ(w.windowTitle(), kTemplateCaption);
    EXPECT_EQ(w.controlText(IDC_CARD_NO), "0");
    EXPECT_EQ(w.controlText(IDC_BASE_ADDR), "C000");
    EXPECT_EQ(w.controlText(IDC_SERIAL_NO), "SN0");
    EXPECT_EQ(w.controlText(IDC_CARD_NAME), "BOARD0");
    EXPECT_EQ(w.m_strSerialNo, "SN0");
    EXPECT_EQ(w.m_strCardName, "BOARD0");
    EXPECT_EQ(w.controlText(IDC_AUTO_COUNT), "500");
    EXPECT_EQ(w.controlText(IDC_SET_ALL), "00000000");
    EXPECT_EQ(w.controlText(IDC_INPUT_WORD), "");
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(w.controlText(IDC_DI_FIRST + i), QString("DI%1").arg(i));
        EXPECT_EQ(w.controlText(IDC_DO_FIRST + i), QString("DO%1").arg(i));
    }
    EXPECT_NE(qtControl<QCheckBox>(w, IDC_TIMED_READ), nullptr);
    EXPECT_NE(qtControl<QCheckBox>(w, IDC_TIMED_WALK), nullptr);
    EXPECT_NE(qtControl<QCheckBox>(w, IDC_AUTO_TEST), nullptr);
    EXPECT_TRUE(w.isChecked(IDC_TIMED_READ));
    EXPECT_TRUE(w.isTimerActive(CQDX5120_VCDlg::kPollTimer));
    EXPECT_FALSE(w.isChecked(IDC_TIMED_WALK));
    EXPECT_FALSE(w.isChecked(IDC_AUTO_TEST));
    EXPECT_FALSE(qtDialog(w)->windowIcon().isNull());

    // Starts at 0 so that a peek that delivers nothing fails the comparison below instead of
    // passing by chance.
    uint32_t opened = 0;
    ch365sim_reg_peek(0, 0xFA, 1, &opened);
    EXPECT_EQ(opened, 7u);
    // The combo box already reads "00000000" at this point, but that is only its starting text.
    // Opening a window must leave the outputs of a connected board as they are.
    EXPECT_EQ(ch365sim_access_count(0, CH365SIM_WRITES, 0x04), 0u) << "the outputs are not written";
    // One line is what the pane holds after a clean start with one card; the reopening test
    // expects two lines with two cards. A failed initialisation adds to that.
    EXPECT_EQ(paneLines().size(), 1) << "no error line";

    // The About entry is expected last with a separator just before it, so both are addressed from
    // the end. The size check keeps the index size() - 2 from going below zero.
    const QList<QAction *> menu = qtSystemMenu(w)->actions();
    ASSERT_GE(menu.size(), 2);
    EXPECT_TRUE(menu[menu.size() - 2]->isSeparator());
    EXPECT_EQ(menu.back()->text(), u("关于 QDX5120_VC(&A)..."));
}

// The serial number takes EEPROM bytes 0 to 19 and the name starts at byte 20. Twenty characters
// leave no room for a terminating zero, so a reader that looked only for the zero would run on and
// return "ABCDEFGHIJKLMNOPQRSTBOARD0".
TEST_F(CardWindow, SerialNumberOfTwentyBytesWithoutZero)
{
    loadCards(card(0));
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    // The bytes have to be in place before the launcher starts, because card 0's window reads them
    // while it initialises. That is why the steps are taken one by one here: openCard() would load
    // the cards and start the launcher in one go.
    ASSERT_EQ(ch365sim_eeprom_poke(0, 0, reinterpret_cast<const uint8_t *>(twenty.data()), twenty.size()), 0);
    CInfoDlg &l = startLauncher();
    CQDX5120_VCDlg &w = *l.m_cardDlgs[0];
    EXPECT_EQ(w.m_strSerialNo, QString::fromStdString(twenty));
    EXPECT_EQ(w.controlText(IDC_SERIAL_NO), QString::fromStdString(twenty));
    EXPECT_EQ(w.controlText(IDC_CARD_NAME), "BOARD0");
}

// A window whose initialisation ended early stays usable; its failures show
// in the launcher's pane, later ones in its caption.
TEST_F(CardWindow, InitialisationFailures)
{
    // The two cases stop at different depths. With another model no handle is kept and even the
    // base address stays empty. With an unreadable serial number the card stays open and its
    // address is shown, but the name is not filled in and the polling is not started.
    const struct {
        const char *what;
        std::string ini;
        int index;
        QString line;
        QString base;
        bool open;
    } cases[] = {
        {"another model", card(0) + card(1) + card(2, "device_id = 0x5130E6B1\n"), 2,
         "CardNo:2,QDX5120_OpenDevice error", "", false},
        {"serial number unreadable", card(0, "eeprom = never_ready\n"), 0,
         "CardNo:0,QDX5120_ReadSerialNO,ret:-2, err:0", "E000", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CQDX5120_VCDlg &w = openCard(c.ini, c.index);
        EXPECT_EQ(paneLines().back(), c.line);
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(w.m_hCard != nullptr, c.open);
        EXPECT_EQ(w.windowTitle(), kTemplateCaption) << "initialisation errors go to the pane only";
        EXPECT_EQ(w.controlText(IDC_CARD_NO), QString::number(c.index));
        EXPECT_EQ(w.controlText(IDC_BASE_ADDR), c.base);
        EXPECT_EQ(w.controlText(IDC_SERIAL_NO), "");
        EXPECT_EQ(w.controlText(IDC_CARD_NAME), "");
        EXPECT_EQ(w.controlText(IDC_INPUT_WORD), "");
        EXPECT_EQ(w.controlText(IDC_AUTO_COUNT), "500");
        EXPECT_EQ(w.controlText(IDC_SET_ALL), "00000000");
        EXPECT_EQ(w.controlText(IDC_DO_FIRST + 31), "DO31");
        EXPECT_FALSE(w.isChecked(IDC_TIMED_READ));
        EXPECT_FALSE(w.isTimerActive(CQDX5120_VCDlg::kPollTimer));
        qtControl<QPushButton>(w, IDC_COUNTER_TEST)->click(); // no counter window: nothing
        // The launcher goes before the simulator is reset, so that no window still holds a card
        // when the next case loads its own.
        destroyLauncher();
        ch365sim_reset();
    }
}

// The window knows no launcher: what goes into the pane and its closing it
// tells through its signals, to whoever connected them.
TEST_F(CardWindow, WindowOnItsOwnTellsThroughItsSignals)
{
    // The folder itself does not exist, so creating "data" inside it fails: the window creates
    // only that last level, not the missing parent.
    const std::string missing = folder() + "/missing";
    const struct {
        const char *what;
        std::string ini;
        std::string programFolder;
        QString line;
    } cases[] = {
        {"another model", card(0, "device_id = 0x5130E6B1\n"), folder(), "CardNo:0,QDX5120_OpenDevice error"},
        {"log folder missing", card(0), missing,
         QString::fromStdString("TestLogFile error:create folder " + missing + "/data:No such file or directory")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        loadCards(c.ini);
        // The override has to be set before Create(), since the initialisation already tries to
        // make the log folder under it.
        station::SetProgramFolderOverride(c.programFolder);
        CQDX5120_VCDlg w;
        QStringList lines;
        int closes = 0;
        // Both signals are connected before Create() because the failure line is sent during it;
        // connecting them afterwards would miss the line.
        w.logLine = [&](const std::string &line) { lines << QString::fromStdString(line); };
        w.closed = [&] {
            EXPECT_TRUE(w.isVisible()) << "told before it hides";
            ++closes;
        };
        ASSERT_TRUE(w.Create());
        w.show();
        EXPECT_EQ(lines, QStringList{c.line});
        EXPECT_EQ(closes, 0);
        w.close();
        EXPECT_EQ(closes, 1);
        EXPECT_FALSE(w.isVisible());
        // Holds for both cases: whatever the initialisation opened has been given back once the
        // window is closed.
        EXPECT_EQ(opens(0), 0);
        EXPECT_EQ(lines.size(), 1);
        // Put back in each pass, so that nothing after it works on the missing folder.
        station::SetProgramFolderOverride(folder());
    }
}

// A card that another program drives counts and identifies, but the window
// does not take it: the pane says who holds it, as the tool and Python do.
TEST_F(CardWindow, CardAnotherProgramHoldsIsNotTaken)
{
    const std::string ini = "[sim]\nstate_dir = state\n" + card(0);
    loadCards(ini);
    // The holder has to own the card before the window tries to open it. As a local object it
    // stays until the test ends, so the card is in use during the whole initialisation. openCard()
    // gets the same INI text, which keeps the state directory the same.
    const testsupport::CardHolder holder(0);
    ASSERT_TRUE(holder.holds());

    CQDX5120_VCDlg &w = openCard(ini, 0);
    EXPECT_EQ(w.m_hCard, nullptr);
    // Two lines are expected in this order: the reason with the holder's process id, then the
    // general open error that other failures give as well. Only the middle of the first line is
    // compared, which leaves the wording around it free.
    const QStringList lines = paneLines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].contains(QString::asprintf(" is in use by process %d (", int(holder.pid()))))
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.back(), "CardNo:0,QDX5120_OpenDevice error");
    EXPECT_EQ(w.controlText(IDC_SERIAL_NO), "") << "nothing read from a card it does not hold";
}

TEST_F(CardWindow, CardThatCannotBeOpenedReportsInTheCaption)
{
    // Calls made without an open card return -4, which tells them apart from the -3 of a write the
    // card refused.
    CQDX5120_VCDlg &w = openCard(card(0) + card(1, "device_id = 1\n"), 1);
    ASSERT_EQ(w.m_hCard, nullptr);

    qtControl<QCheckBox>(w, IDC_DO_FIRST + 5)->click();
    EXPECT_TRUE(w.isChecked(IDC_DO_FIRST + 5)) << "the box keeps its new state";
    EXPECT_EQ(w.windowTitle(), "QDX5120_DOBit:-4");

    // A click changes its own box before the write is tried, so DO5 stays checked although the
    // write failed. The word from the combo box reaches the output boxes only after a successful
    // write, so "FF" changes none of them.
    typeOutputWord(w, "FF");
    EXPECT_EQ(w.windowTitle(), "QDX5120_DOAll:-4");
    EXPECT_EQ(boxes(w), 1u << 5) << "the output boxes stay as they were";

    // No card delivers no input word: the edit shows a cleared one.
    qtControl<QLineEdit>(w, IDC_INPUT_WORD)->setText("12345678");
    qtControl<QPushButton>(w, IDC_READ_ALL)->click();
    EXPECT_EQ(w.controlText(IDC_INPUT_WORD), "00000000");

    // The polling can be switched on without a card. The first failing tick then reports the
    // error, unchecks the box and stops the timer, so the same error is not raised again on every
    // tick.
    qtControl<QCheckBox>(w, IDC_TIMED_READ)->click();
    EXPECT_TRUE(w.isTimerActive(CQDX5120_VCDlg::kPollTimer));
    w.OnTimer(CQDX5120_VCDlg::kPollTimer);
    EXPECT_EQ(w.windowTitle(), "QDX5120_DIBit:-4");
    EXPECT_FALSE(w.isChecked(IDC_TIMED_READ));
    EXPECT_FALSE(w.isTimerActive(CQDX5120_VCDlg::kPollTimer));

    qtControl<QPushButton>(w, IDC_CLEAR_ERROR)->click();
    EXPECT_EQ(w.windowTitle(), "QDX5120 Test");
}

// ---------------------------------------------------------------------------
// Inputs

TEST_F(CardWindow, PollingTickShowsTheInputs)
{
    // Open inputs read 0, so only the two stuck bits, 6 and 7, show up: 0xC0.
    CQDX5120_VCDlg &w = openCard(card(0, "wiring = open\nstuck_high = 0xC0\n"));
    // Cleared after the window has opened, so that the accesses made by opening are not counted.
    // The ticks are direct calls with no event loop running in between, so the real timer cannot
    // add reads to the exact count of 33.
    ch365sim_clear_access_counts(0);
    w.OnTimer(CQDX5120_VCDlg::kPollTimer);
    EXPECT_EQ(boxes(w, IDC_DI_FIRST), 0xC0u);
    EXPECT_EQ(w.controlText(IDC_INPUT_WORD), "000000C0") << "always eight digits";
    EXPECT_EQ(ch365sim_access_count(0, CH365SIM_READS, 0x00), 33u) << "32 bits and the word";
    EXPECT_EQ(ch365sim_access_count(0, CH365SIM_WRITES, CH365SIM_ALL), 0u);

    // The looped fixture reads the complement of the outputs.
    ch365sim_set_inputs(0, CH365SIM_WIRING_LOOPBACK, 0, 0);
    w.OnTimer(CQDX5120_VCDlg::kPollTimer);
    EXPECT_EQ(boxes(w, IDC_DI_FIRST), 0xFFFFFFFFu);
    EXPECT_EQ(w.controlText(IDC_INPUT_WORD), "FFFFFFFF");

    // Polling off: a tick reads nothing, but still walks when 1071 is checked.
    qtControl<QCheckBox>(w, IDC_TIMED_READ)->click();
    EXPECT_FALSE(w.isTimerActive(CQDX5120_VCDlg::kPollTimer));
    ch365sim_clear_access_counts(0);
    // The handler is called although the timer is stopped. This shows that it looks at the state
    // of the polling itself and does not rely on the timer being off.
    w.OnTimer(CQDX5120_VCDlg::kPollTimer);
    EXPECT_EQ(ch365sim_access_count(0, CH365SIM_ALL, CH365SIM_ALL), 0u);
    qtControl<QCheckBox>(w, IDC_TIMED_WALK)->click();
    w.OnTimer(CQDX5120_VCDlg::kPollTimer);
    EXPECT_EQ(outputWord(0), 1u);
    EXPECT_EQ(ch365sim_access_count(0, CH365SIM_READS, 0x00), 0u);
    qtControl<QCheckBox>(w, IDC_TIMED_READ)->click();
    EXPECT_TRUE(w.isTimerActive(CQDX5120_VCDlg::kPollTimer));
    // The output word is 1 when this tick begins, so the looped inputs read FFFFFFFE, and then the
    // step writes 2. If the step came first, the inputs would already read FFFFFFFD.
    w.OnTimer(CQDX5120_VCDlg::kPollTimer);
    EXPECT_EQ(outputWord(0), 2u) << "one step per tick";
    EXPECT_EQ(w.controlText(IDC_INPUT_WORD), "FFFFFFFE") << "inputs read before the step";
}

TEST_F(CardWindow, PollingRunsOnItsTimer)
{
    CQDX5120_VCDlg &w = openCard(card(0, "wiring = open\n"));
    // The inputs change only after the window is open, so the new word must come from a later
    // tick. qWaitFor() runs the event loop, which lets the real timer fire; nobody calls OnTimer()
    // here.
    ch365sim_set_inputs(0, CH365SIM_WIRING_OPEN, 0, 0x8001);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.controlText(IDC_INPUT_WORD) == "00008001"; }, 3000));
    EXPECT_TRUE(w.isChecked(IDC_DI_FIRST + 15));
}

// ---------------------------------------------------------------------------
// Outputs

TEST_F(CardWindow, OutputBits)
{
    // Each click changes one bit and keeps the rest: DO5 gives 0x20, DO31 makes it 0x80000020, and
    // DO5 clicked again leaves 0x80000000.
    CQDX5120_VCDlg &w = openCard(card(0));
    qtControl<QCheckBox>(w, IDC_DO_FIRST + 5)->click();
    EXPECT_EQ(outputWord(0), 0x20u);
    qtControl<QCheckBox>(w, IDC_DO_FIRST + 31)->click();
    EXPECT_EQ(outputWord(0), 0x80000020u);
    qtControl<QCheckBox>(w, IDC_DO_FIRST + 5)->click();
    EXPECT_EQ(outputWord(0), 0x80000000u);
    EXPECT_EQ(w.windowTitle(), kTemplateCaption);

    ch365sim_refuse_write(0, 0x04, 1);
    qtControl<QCheckBox>(w, IDC_DO_FIRST + 9)->click();
    EXPECT_EQ(w.windowTitle(), "QDX5120_DOBit:-3");
    EXPECT_TRUE(w.isChecked(IDC_DO_FIRST + 9)) << "the box shows the new state although the output did not change";
    EXPECT_EQ(outputWord(0), 0x80000000u);
}

TEST_F(CardWindow, OutputWordFromTypedText)
{
    // The text is read as hexadecimal: leading blanks, a sign and a 0x prefix are accepted, and
    // reading stops at the first other character. So "12 34" gives 0x12 and "0xg1" gives the 0
    // before the x. Text without digits gives 0, and a minus sign wraps within 32 bits, so "-0x10"
    // becomes 0xFFFFFFF0.
    const struct {
        const char *typed;
        uint32_t word;
    } cases[] = {
        {"0x1F", 0x0000001Fu},
        {"12 34", 0x00000012u},
        {"xyz", 0u},
        {"-1", 0xFFFFFFFFu},
        {"  +a5", 0xA5u},
        {"-0x10", 0xFFFFFFF0u},
        {"0x", 0u},
        {"0xg1", 0u},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"1G", 1u},
    };
    CQDX5120_VCDlg &w = openCard(card(0));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        // Gives the card a word that no case expects. Without it the cases that end in 0 could
        // pass although nothing was written.
        QDX5120_DOAll(w.m_hCard, 0x5A5A5A5A);
        typeOutputWord(w, c.typed);
        ASSERT_EQ(w.controlText(IDC_SET_ALL), c.typed);
        EXPECT_EQ(outputWord(0), c.word);
        EXPECT_EQ(boxes(w), c.word);
    }

    // An emptied text writes 0.
    typeOutputWord(w, "7");
    QTest::keyClick(qtControl<QComboBox>(w, IDC_SET_ALL), Qt::Key_Backspace);
    EXPECT_EQ(w.controlText(IDC_SET_ALL), "");
    EXPECT_EQ(outputWord(0), 0u);

    // Every keystroke applies the text of that moment.
    typeOutputWord(w, "F");
    EXPECT_EQ(outputWord(0), 0xFu);
    QTest::keyClicks(qtControl<QComboBox>(w, IDC_SET_ALL), "F");
    EXPECT_EQ(outputWord(0), 0xFFu);

    // Beyond 32 bits (more digits than the field shows): 0xFFFFFFFF.
    qtControl<QComboBox>(w, IDC_SET_ALL)->setEditText("123456789");
    w.OnCbnEditchangeSetAll();
    EXPECT_EQ(outputWord(0), 0xFFFFFFFFu);
    // An overflowing number is limited whatever its sign. Plain 32-bit negation of this text would
    // give 0xDCBA9877 instead.
    qtControl<QComboBox>(w, IDC_SET_ALL)->setEditText("-123456789");
    w.OnCbnEditchangeSetAll();
    EXPECT_EQ(outputWord(0), 0xFFFFFFFFu);
    EXPECT_EQ(w.windowTitle(), kTemplateCaption);

    // A refused write leaves the boxes as they are.
    typeOutputWord(w, "3");
    ch365sim_refuse_write(0, 0x04, 1);
    typeOutputWord(w, "C");
    EXPECT_EQ(w.windowTitle(), "QDX5120_DOAll:-3");
    // 3 stands for DO0 and DO1 from the last accepted write; the refused "C" would have shown DO2
    // and DO3.
    EXPECT_EQ(boxes(w), 3u);
}

TEST_F(CardWindow, OutputWordPickedFromTheList)
{
    CQDX5120_VCDlg &w = openCard(card(0));
    pick(w, IDC_SET_ALL, 1);
    EXPECT_EQ(w.controlText(IDC_SET_ALL), "AAAAAAAA");
    EXPECT_EQ(outputWord(0), 0xAAAAAAAAu);
    EXPECT_EQ(boxes(w), 0xAAAAAAAAu) << "DO1, DO3, ..., DO31";

    // Picking the same item again after typing applies the item again.
    typeOutputWord(w, "12");
    EXPECT_EQ(outputWord(0), 0x12u);
    // Only the text has changed since item 1 was picked. A window that acted only when another
    // item is selected would miss this pick and leave 0x12 on the card.
    pick(w, IDC_SET_ALL, 1);
    EXPECT_EQ(w.controlText(IDC_SET_ALL), "AAAAAAAA");
    EXPECT_EQ(outputWord(0), 0xAAAAAAAAu);

    // The operator's key in the list.
    auto *combo = qtControl<QComboBox>(w, IDC_SET_ALL);
    combo->setFocus();
    // One key press moves from item 1 to item 2 and applies it at once, without Enter.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(w.controlText(IDC_SET_ALL), "00000000");
    EXPECT_EQ(outputWord(0), 0u);
}

TEST_F(CardWindow, WalkingOneCyclesThroughThirtyThreeSteps)
{
    CQDX5120_VCDlg &w = openCard(card(0));
    auto *next = qtControl<QPushButton>(w, IDC_NEXT_CHANNEL);
    // Step 1 sets DO0 and step 32 sets DO31, step 33 switches everything off, and step 34 begins
    // again at DO0. Going to 34 covers the wrap, and the shift is used only up to step 32, so it
    // never exceeds 31.
    for (int step = 1; step <= 34; ++step) {
        next->click();
        const uint32_t want = step <= 32 ? 1u << (step - 1) : step == 33 ? 0u : 1u;
        ASSERT_EQ(outputWord(0), want) << "step " << step;
        ASSERT_EQ(boxes(w), want) << "step " << step;
        ASSERT_EQ(w.controlText(IDC_SET_ALL), QString::asprintf("%08X", want)) << "step " << step;
    }

    // Outputs set otherwise do not change the next step, which replaces the word.
    typeOutputWord(w, "FF00");
    // The window keeps its own position in the walk. Step 34 lit DO0, so the next click writes 2,
    // whatever word was typed in between.
    next->click();
    EXPECT_EQ(outputWord(0), 2u);

    // A failing write shows nothing.
    ch365sim_refuse_write(0, 0x04, 1);
    next->click();
    EXPECT_EQ(w.windowTitle(), kTemplateCaption);
    // The combo box moves on to the new pattern even though the card refused it, so the text and
    // the register differ here: 4 against 2. A maintainer should not take the text as proof of
    // what the outputs carry.
    EXPECT_EQ(w.controlText(IDC_SET_ALL), "00000004");
    EXPECT_EQ(outputWord(0), 2u);
}

TEST_F(CardWindow, ClearErrorSetsTheCaption)
{
    CQDX5120_VCDlg &w = openCard(card(0));
    qtControl<QPushButton>(w, IDC_CLEAR_ERROR)->click();
    EXPECT_EQ(w.windowTitle(), "QDX5120 Test") << "also when nothing failed";
    // A later failure replaces the cleared caption, so the button only changes the text and does
    // not silence the reporting.
    ch365sim_refuse_write(0, 0x04, 1);
    qtControl<QCheckBox>(w, IDC_DO_FIRST)->click();
    EXPECT_EQ(w.windowTitle(), "QDX5120_DOBit:-3");
    qtControl<QPushButton>(w, IDC_CLEAR_ERROR)->click();
    EXPECT_EQ(w.windowTitle(), "QDX5120 Test");
}

// ---------------------------------------------------------------------------
// Keyboard

TEST_F(CardWindow, EnterAndEscOnlyHide)
{
    CQDX5120_VCDlg &w = openCard(card(0) + card(1), 1);
    CInfoDlg &l = launcher();
    // Leaves the word 8 on the card as a mark, so that a hide which reset the outputs would be
    // noticed below.
    qtControl<QCheckBox>(w, IDC_DO_FIRST + 3)->click();

    // Enter in 1077 takes the number and hides the window; nothing else stops.
    auto *count = qtControl<QLineEdit>(w, IDC_AUTO_COUNT);
    count->setText("12");
    count->setFocus();
    QTest::keyClick(count, Qt::Key_Return);
    EXPECT_EQ(w.m_nAutoCount, 12);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.isTimerActive(CQDX5120_VCDlg::kPollTimer));
    EXPECT_EQ(opens(1), 1);
    EXPECT_EQ(outputWord(1), 8u);
    EXPECT_TRUE(l.isVisible());
    // Closing the window does tell the launcher, and the button can then be used again, as the
    // reopening test shows. Hiding with Enter or Esc must not be treated as closing.
    EXPECT_FALSE(qtControl(l, IDC_OPEN)->isEnabled()) << "the launcher is not told";
    EXPECT_TRUE(m_boxes.isEmpty());

    // A refused number: the prompt, and the window stays.
    w.show();
    count->setText("abc");
    count->setFocus();
    QTest::keyClick(count, Qt::Key_Return);
    EXPECT_EQ(m_boxes, QStringList{u("请输入一个整数。")});
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.m_nAutoCount, 12);
    EXPECT_EQ(w.focusedControlId(), IDC_AUTO_COUNT);

    // Enter on a push button clicks it.
    qtControl(w, IDC_NEXT_CHANNEL)->setFocus();
    // The key goes to the widget that really has the focus, so the test also fails if the button
    // did not take it. The first walking step replaces the word 8 with 1.
    QTest::keyClick(qtDialog(w)->focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(outputWord(1), 1u);

    // Esc hides at once.
    qtControl(w, IDC_SERIAL_NO)->setFocus();
    QTest::keyClick(qtDialog(w)->focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.isTimerActive(CQDX5120_VCDlg::kPollTimer));
    EXPECT_NE(w.m_hCard, nullptr);
}

// ---------------------------------------------------------------------------
// Showing a closed window again

TEST_F(CardWindow, ShowingAClosedWindowOpensItsCardAgain)
{
    CQDX5120_VCDlg &w = openCard(card(0) + card(1, "wiring = open\n"), 1);
    CInfoDlg &l = launcher();
    qtControl<QCheckBox>(w, IDC_TIMED_WALK)->click();
    // Unlike Enter and Esc, closing stops the polling and gives the card back.
    w.close();
    EXPECT_EQ(w.m_hCard, nullptr);
    EXPECT_EQ(opens(1), 0);
    EXPECT_FALSE(w.isTimerActive(CQDX5120_VCDlg::kPollTimer));

    // Meanwhile the board got another identity.
    const char record[] = "NEWSN\0NEWNAME";
    // One array holds both strings with their terminating zeros: 6 bytes for "NEWSN" go to offset
    // 0, and the 8 bytes for "NEWNAME", which start at index 6, go to offset 20.
    ASSERT_EQ(ch365sim_eeprom_poke(1, 0, reinterpret_cast<const uint8_t *>(record), 6), 0);
    ASSERT_EQ(ch365sim_eeprom_poke(1, 20, reinterpret_cast<const uint8_t *>(record + 6), 8), 0);
    ch365sim_set_inputs(1, CH365SIM_WIRING_OPEN, 0, 0x10);

    pick(l, IDC_CARD_LIST, 1);
    EXPECT_TRUE(qtControl(l, IDC_OPEN)->isEnabled());
    qtControl<QPushButton>(l, IDC_OPEN)->click();
    EXPECT_EQ(l.m_cardDlgs[1], &w);
    EXPECT_TRUE(w.isVisible());
    ASSERT_NE(w.m_hCard, nullptr);
    EXPECT_EQ(opens(1), 1);
    EXPECT_EQ(w.controlText(IDC_BASE_ADDR), "DF00");
    EXPECT_EQ(w.controlText(IDC_SERIAL_NO), "NEWSN");
    EXPECT_EQ(w.controlText(IDC_CARD_NAME), "NEWNAME");
    EXPECT_TRUE(w.isChecked(IDC_TIMED_READ));
    EXPECT_TRUE(w.isTimerActive(CQDX5120_VCDlg::kPollTimer));
    EXPECT_TRUE(w.isChecked(IDC_TIMED_WALK)) << "the rest is as it was left";
    // Walking is switched off before the tick, so that the tick only reads and the outputs are not
    // stepped.
    qtControl<QCheckBox>(w, IDC_TIMED_WALK)->click();
    w.OnTimer(CQDX5120_VCDlg::kPollTimer);
    EXPECT_EQ(w.windowTitle(), kTemplateCaption) << "the card works again";
    EXPECT_EQ(w.controlText(IDC_INPUT_WORD), "00000010");
    qtControl<QCheckBox>(w, IDC_DO_FIRST + 2)->click();
    // Only DO2 is compared, so the check does not depend on what the other outputs carried over.
    EXPECT_EQ(outputWord(1) & 4u, 4u);
    EXPECT_EQ(paneLines().size(), 2) << "no error line";

    // A card that is gone by then: reported as at the initialisation, and
    // the window shows nothing of the old card.
    w.close();
    // The card disappears while the window is closed, so the next show is the first to meet the
    // fault. Everything read from the card earlier has to be emptied, or the window would present
    // the identity of a board that is not there.
    ch365sim_set_fault(1, CH365SIM_FAULT_GONE, 1);
    pick(l, IDC_CARD_LIST, 1);
    qtControl<QPushButton>(l, IDC_OPEN)->click();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.m_hCard, nullptr);
    EXPECT_EQ(paneLines().back(), "CardNo:1,QDX5120_OpenDevice error");
    EXPECT_EQ(w.controlText(IDC_BASE_ADDR), "");
    EXPECT_EQ(w.controlText(IDC_SERIAL_NO), "");
    EXPECT_EQ(w.controlText(IDC_CARD_NAME), "");
    EXPECT_FALSE(w.isChecked(IDC_TIMED_READ));
    EXPECT_FALSE(w.isTimerActive(CQDX5120_VCDlg::kPollTimer));
    // Puts an error into the caption, so that the last check of this test can show that a
    // successful reopening replaces it.
    qtControl<QCheckBox>(w, IDC_DO_FIRST)->click();
    EXPECT_EQ(w.windowTitle(), "QDX5120_DOBit:-4");

    // Back again: the next show opens it.
    w.close();
    ch365sim_set_fault(1, CH365SIM_FAULT_GONE, 0);
    // Neither the failed opening nor closing a window without a card may leave a bridge open or
    // upset the count.
    EXPECT_EQ(opens(1), 0);
    pick(l, IDC_CARD_LIST, 1);
    qtControl<QPushButton>(l, IDC_OPEN)->click();
    EXPECT_NE(w.m_hCard, nullptr);
    EXPECT_EQ(opens(1), 1);
    EXPECT_EQ(w.controlText(IDC_SERIAL_NO), "NEWSN");
    EXPECT_EQ(w.windowTitle(), kTemplateCaption) << "no error of the old opening over a working card";
}

// ---------------------------------------------------------------------------
// About box

TEST_F(CardWindow, AboutBoxFromTheSystemMenuWhilePollingGoesOn)
{
    CQDX5120_VCDlg &w = openCard(card(0, "wiring = open\n"));
    QAction *about = nullptr;
    for (QAction *a : qtSystemMenu(w)->actions()) {
        if (a->data().toInt() == IDM_ABOUTBOX)
            about = a;
    }
    ASSERT_NE(about, nullptr);

    // The box is modal to its card window only (not to the application).
    const auto shownAbout = [] {
        // The box is created inside the menu handler, so the test has no pointer to it and
        // searches the top-level windows. The cast yields null for windows of another kind.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *box = dynamic_cast<CAboutDlg *>(qdxDialogOf(top)); box != nullptr && box->isVisible())
                return box;
        }
        // The cast gives this return the same type as the one above, which a lambda without a
        // stated return type needs.
        return static_cast<CAboutDlg *>(nullptr);
    };
    QString caption;
    QString text;
    bool polled = false;
    // Queued before the menu entry is triggered, because trigger() returns only after the box has
    // closed. The lambda runs in the event loop of the open box.
    QTimer::singleShot(0, [&] {
        CAboutDlg *box = shownAbout();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(qtDialog(*box)->parentWidget(), qtDialog(w));
        caption = qtString(box->windowTitle());
        for (QLabel *label : qtDialog(*box)->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                text = label->text();
        }
        // The input changes while the box is up, so DI2 can become checked only if the card
        // window's timer still fires behind it.
        ch365sim_set_inputs(0, CH365SIM_WIRING_OPEN, 0, 0x4);
        polled = QTest::qWaitFor([&] { return w.isChecked(IDC_DI_FIRST + 2); }, 3000);
        qtControl<QPushButton>(*box, IDOK)->click();
    });
    // Closes the box after 10 seconds if the queued lambda did not, for instance because its
    // ASSERT returned early. The test then fails instead of waiting forever. The limit leaves room
    // for the 3 second wait inside the lambda.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (CAboutDlg *box = shownAbout())
            box->EndDialog(IDCANCEL);
    });
    guard.start(10000);
    about->trigger();
    EXPECT_EQ(caption, u("关于 QDX5120Test"));
    EXPECT_EQ(text, u("QDX5120_VC，1.0 版"));
    EXPECT_TRUE(polled) << "the polling goes on behind the box";
    EXPECT_EQ(shownAbout(), nullptr);
    EXPECT_TRUE(w.isVisible());
}
