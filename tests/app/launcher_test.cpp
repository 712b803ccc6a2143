// The launcher: start-up, the card list and "打开", closing card windows, the
// end of the program and the window positions in "config.txt".
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <fstream>

#include <sys/stat.h>

#include "CQDX5120_VCApp.h"
#include "app_fixture.h"
#include "ch365sim.h"
#include "station/folder.h"

using namespace apptest;

namespace {

// Drives the launcher window against simulated cards and checks its card list, its log pane, the
// card windows it opens and closes, and the settings file it writes. The tests describe the cards
// with loadCards before the launcher starts, because start-up lists and identifies them. They then
// act through the real controls and compare the launcher's own state with the simulator's count of
// open handles per card. Positions are read at start-up and saved only by some ways of ending, so
// tests of restored positions either write the file first or run a second launcher after
// destroying the first.
class Launcher : public AppTest {
protected:
    // Asks the fixture's current launcher, so it says nothing about a CInfoDlg that a test creates
    // by itself.
    bool openEnabled() { return qtControl(launcher(), IDC_OPEN)->isEnabled(); }
    QStringList listItems()
    {
        QStringList items;
        auto *list = qtControl<QComboBox>(launcher(), IDC_CARD_LIST);
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        return items;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Start-up

TEST_F(Launcher, StartsWithoutCards)
{
    CInfoDlg &l = startLauncher();
    EXPECT_EQ(paneLines(), QStringList{"No Card!"});
    EXPECT_TRUE(listItems().isEmpty());
    EXPECT_FALSE(openEnabled());
    EXPECT_TRUE(l.m_cardDlgs.empty());
    EXPECT_EQ(l.m_pCurDlg, nullptr);
    EXPECT_EQ(l.windowTitle(), u("QDX5120生产测试程序"));

    // Only the launcher's own position is saved.
    l.moveWindow(12, 34);
    // Closing by the close box saves. moveWindow takes x then y, so (12, 34) comes back as left=12
    // and top=34, with top written first. Without a card window there is no [_qdx5120testDlg]
    // section at all.
    l.close();
    EXPECT_FALSE(l.isVisible());
    EXPECT_EQ(qtDialog(l)->result(), IDCANCEL);
    EXPECT_EQ(readFile(configPath()), "[infoDlg]\r\ntop=34\r\nleft=12\r\n");
}

TEST_F(Launcher, StartsWithOneCardAndOpensIt)
{
    loadCards(card(0));
    CInfoDlg &l = startLauncher();
    EXPECT_EQ(paneLines(), QStringList{"Card NO:0,Device ID:5120E6B1, Sub DeviceID:1"});
    EXPECT_EQ(listItems(), QStringList{"0"});
    EXPECT_EQ(qtControl<QComboBox>(l, IDC_CARD_LIST)->currentIndex(), 0);
    // The selection is already at index 0 after start-up, and the button is still disabled further
    // down because the window of that card is showing.
    EXPECT_EQ(l.m_nCardSel, 0);
    ASSERT_EQ(l.m_cardDlgs.size(), 1u);
    CQDX5120_VCDlg *card0 = l.m_cardDlgs[0];
    ASSERT_NE(card0, nullptr);
    EXPECT_TRUE(card0->isVisible());
    EXPECT_EQ(qtDialog(*card0)->parentWidget(), qtDialog(l));
    EXPECT_EQ(card0->m_nCardNo, 0u);
    EXPECT_NE(card0->m_hCard, nullptr);
    EXPECT_EQ(l.m_pCurDlg, card0);
    EXPECT_FALSE(openEnabled());
    EXPECT_EQ(opens(0), 1);
}

TEST_F(Launcher, StartsWithTwoCardsAndOpensTheSecondOnRequest)
{
    loadCards(card(0) + card(1, "sub_device_id = 0xABC\n"));
    CInfoDlg &l = startLauncher();
    // The sub device ID is printed in upper-case hexadecimal without prefix or padding: 0xABC
    // appears as ABC, and the other card's as a bare 1.
    EXPECT_EQ(paneLines(), (QStringList{"Card NO:0,Device ID:5120E6B1, Sub DeviceID:1",
                                        "Card NO:1,Device ID:5120E6B1, Sub DeviceID:ABC"}));
    EXPECT_EQ(listItems(), (QStringList{"0", "1"}));
    // Each identified card has an entry from the start, and the entry stays null until its window
    // is first opened. Code that walks m_cardDlgs must therefore expect null pointers.
    ASSERT_EQ(l.m_cardDlgs.size(), 2u);
    EXPECT_NE(l.m_cardDlgs[0], nullptr);
    EXPECT_EQ(l.m_cardDlgs[1], nullptr) << "only card 0 opens by itself";
    // Being listed does not keep a card open: card 1 was identified for its line in the pane, yet
    // no handle to it remains.
    EXPECT_EQ(opens(1), 0);

    pick(l, IDC_CARD_LIST, 1);
    EXPECT_EQ(l.m_nCardSel, 1);
    EXPECT_TRUE(openEnabled());
    // Going back and forth shows that the button follows the selected card: disabled for one whose
    // window is visible, enabled for one without a window.
    pick(l, IDC_CARD_LIST, 0);
    EXPECT_FALSE(openEnabled()) << "card 0's window is visible";
    pick(l, IDC_CARD_LIST, 1);
    qtControl<QPushButton>(l, IDC_OPEN)->click();
    CQDX5120_VCDlg *card1 = l.m_cardDlgs[1];
    ASSERT_NE(card1, nullptr);
    EXPECT_TRUE(card1->isVisible());
    EXPECT_EQ(card1->m_nCardNo, 1u);
    EXPECT_EQ(l.m_pCurDlg, card1);
    EXPECT_FALSE(openEnabled());
    EXPECT_EQ(opens(1), 1);
}

// A card counted at first that cannot be queried (here it vanishes just when
// its item is added): start-up stops there, the item stays without a window
// entry, and neither selecting it nor "打开" reaches past the list.
TEST_F(Launcher, FailedIdentificationQueryStopsStartUp)
{
    // Failing at 0 leaves one list item and no window entry. Failing at 1 leaves two items and one
    // entry. In both rounds card 2 is never reached.
    for (uint32_t failing : {0u, 1u}) {
        SCOPED_TRACE(failing);
        loadCards(card(0) + card(1) + card(2));
        // Built by hand instead of through startLauncher, because the signal below has to be
        // connected after the controls exist but before Create fills the list.
        auto l = std::make_unique<CInfoDlg>();
        auto *list = qtControl<QComboBox>(*l, IDC_CARD_LIST);
        // rowsInserted is emitted from inside the insertion, so the fault is set after the row is
        // in the list and before the launcher goes on to query that card. Setting it any earlier
        // could change the number of cards counted at first.
        QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list, [&](const QModelIndex &, int row) {
            if (uint32_t(row) == failing)
                ch365sim_set_fault(failing, CH365SIM_FAULT_GONE, 1);
        });
        l->Create();
        l->show();

        QStringList want;
        if (failing == 1)
            want << "Card NO:0,Device ID:5120E6B1, Sub DeviceID:1";
        want << "QDX5120_GetDeviceInfo error:-4";
        EXPECT_EQ(qtControl<QTextEdit>(*l, IDC_LOG_PANE)->toPlainText().split('\n', Qt::SkipEmptyParts), want);
        EXPECT_EQ(list->count(), int(failing) + 1) << "later cards are not listed";
        EXPECT_EQ(list->currentIndex(), -1) << "nothing selected";
        // The list is one longer than m_cardDlgs here, so the index of the last item is not a
        // valid index into the window entries.
        EXPECT_EQ(l->m_cardDlgs.size(), size_t(failing));
        EXPECT_FALSE(qtControl(*l, IDC_OPEN)->isEnabled());
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(opens(i), 0) << "no card window was opened";

        // The item of the failed card: "打开" stays disabled, and pressing it
        // anyway does nothing.
        pick(*l, IDC_CARD_LIST, int(failing));
        EXPECT_EQ(l->m_nCardSel, int(failing));
        EXPECT_FALSE(qtControl(*l, IDC_OPEN)->isEnabled());
        // A disabled button ignores click(), so the handler is called directly. The selected index
        // equals m_cardDlgs.size(), one past the last entry, and the handler has to notice this
        // before using it.
        l->OnBnClickedOpen();
        EXPECT_EQ(l->m_cardDlgs.size(), size_t(failing));
        EXPECT_EQ(l->m_pCurDlg, nullptr);

        if (failing == 1) {
            // The cards before it can still be opened by hand.
            pick(*l, IDC_CARD_LIST, 0);
            EXPECT_TRUE(qtControl(*l, IDC_OPEN)->isEnabled());
            qtControl<QPushButton>(*l, IDC_OPEN)->click();
            ASSERT_NE(l->m_cardDlgs[0], nullptr);
            EXPECT_TRUE(l->m_cardDlgs[0]->isVisible());
            EXPECT_EQ(opens(0), 1);
        }
        // The launcher goes first: in the second round card 0's window still holds its card open,
        // and it should be closed while the simulator still has that card.
        l.reset();
        ch365sim_reset();
    }
}

// ---------------------------------------------------------------------------
// Closing card windows and the end of the program

TEST_F(Launcher, ClosingOneOfTwoWindowsThenTheLast)
{
    loadCards(card(0) + card(1));
    CInfoDlg &l = startLauncher();
    CQDX5120_VCDlg *card0 = l.m_cardDlgs[0];
    pick(l, IDC_CARD_LIST, 1);
    qtControl<QPushButton>(l, IDC_OPEN)->click();
    CQDX5120_VCDlg *card1 = l.m_cardDlgs[1];
    ASSERT_NE(card1, nullptr);
    // Three different positions make it visible in the saved file which window each section came
    // from.
    card0->moveWindow(70, 80);
    card1->moveWindow(300, 310);
    l.moveWindow(5, 6);

    card1->close();
    EXPECT_FALSE(card1->isVisible());
    EXPECT_TRUE(l.isVisible()) << "one card window is left";
    EXPECT_TRUE(openEnabled());
    EXPECT_EQ(l.m_pCurDlg, card1) << "the highest visible index at the close, the closing one";
    EXPECT_EQ(card1->m_hCard, nullptr);
    EXPECT_EQ(opens(1), 0) << "the card is closed";
    // The poll timer has to stop together with the handle, or it would go on firing for a window
    // that has no card.
    EXPECT_FALSE(card1->isTimerActive(CQDX5120_VCDlg::kPollTimer));
    EXPECT_EQ(l.m_cardDlgs[1], card1) << "the window object stays";
    EXPECT_FALSE(std::ifstream(configPath()).good()) << "nothing saved yet";

    card0->close();
    EXPECT_FALSE(card0->isVisible());
    EXPECT_FALSE(l.isVisible()) << "the last card window ends the launcher";
    EXPECT_EQ(qtDialog(l)->result(), IDCANCEL);
    EXPECT_EQ(l.m_pCurDlg, card0);
    EXPECT_EQ(opens(0), 0);
    // The card section holds card 0's 70 and 80, not card 1's 300 and 310: card 1 was already
    // hidden when the launcher ended, and only the window closed last was recorded.
    EXPECT_EQ(readFile(configPath()), "[infoDlg]\r\ntop=6\r\nleft=5\r\n[_qdx5120testDlg]\r\ntop=80\r\nleft=70\r\n");
}

TEST_F(Launcher, SelectingAWindowThatWasHiddenEnablesOpen)
{
    loadCards(card(0) + card(1));
    CInfoDlg &l = startLauncher();
    pick(l, IDC_CARD_LIST, 1);
    qtControl<QPushButton>(l, IDC_OPEN)->click();
    CQDX5120_VCDlg *card1 = l.m_cardDlgs[1];

    // Esc hides the window without telling the launcher.
    qtControl(*card1, IDC_SERIAL_NO)->setFocus();
    QTest::keyClick(qtDialog(*card1)->focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(card1->isVisible());
    EXPECT_FALSE(openEnabled()) << "the launcher was not told";
    EXPECT_EQ(opens(1), 1) << "the card stays open";
    EXPECT_TRUE(card1->isTimerActive(CQDX5120_VCDlg::kPollTimer)) << "polling goes on";

    // The button is worked out again when the selection changes, so the test moves to another card
    // and back to make the launcher see that card 1's window is hidden.
    pick(l, IDC_CARD_LIST, 0);
    EXPECT_FALSE(openEnabled());
    pick(l, IDC_CARD_LIST, 1);
    EXPECT_TRUE(openEnabled());
    // Kept to prove that the second press only shows the existing window: a reopened card would
    // show in the handle or in the count of opens.
    const CardHandle handle = card1->m_hCard;
    qtControl<QPushButton>(l, IDC_OPEN)->click();
    EXPECT_EQ(l.m_cardDlgs[1], card1) << "the same window, no new one";
    EXPECT_TRUE(card1->isVisible());
    EXPECT_EQ(card1->m_hCard, handle) << "shown as it was left";
    EXPECT_EQ(opens(1), 1);
    EXPECT_FALSE(openEnabled());
}

TEST_F(Launcher, EscInTheLauncherEndsItWithoutSaving)
{
    loadCards(card(0));
    CInfoDlg &l = startLauncher();
    qtControl(l, IDC_CARD_LIST)->setFocus();
    // Esc gives the same IDCANCEL as the close box, so the result cannot tell the two endings
    // apart. Only the absence of the settings file does.
    QTest::keyClick(qtDialog(l)->focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(l.isVisible());
    EXPECT_EQ(qtDialog(l)->result(), IDCANCEL);
    EXPECT_FALSE(std::ifstream(configPath()).good());
    EXPECT_TRUE(l.m_cardDlgs[0]->isVisible()) << "the card window is left to the end of the program";

    destroyLauncher();
    EXPECT_EQ(opens(0), 0) << "destroyed with the launcher, the window closes its card";
}

// The log pane does not want Return: Enter there is the launcher's Enter,
// its OK, which ends the modal run without saving; Ctrl+Enter breaks the line.
TEST_F(Launcher, EnterInTheLogPaneIsTheLaunchersEnter)
{
    // Qt reports the main Return key and the keypad's Enter as different keys, and both must end
    // the launcher.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        loadCards(card(0));
        CInfoDlg &l = startLauncher();
        qtControl<QTextEdit>(l, IDC_LOG_PANE)->setFocus();
        QTest::keyClicks(qtControl<QTextEdit>(l, IDC_LOG_PANE), "note");
        QTest::keyClick(qtControl<QTextEdit>(l, IDC_LOG_PANE), Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClicks(qtControl<QTextEdit>(l, IDC_LOG_PANE), "more");
        EXPECT_TRUE(l.isVisible());
        QTest::keyClick(qtControl<QTextEdit>(l, IDC_LOG_PANE), key);
        EXPECT_FALSE(l.isVisible());
        EXPECT_EQ(qtDialog(l)->result(), IDOK);
        // Two separate lines prove that Ctrl+Return broke the line, and that the final key ended
        // the dialog without adding to the text.
        EXPECT_EQ(paneLines(), (QStringList{"Card NO:0,Device ID:5120E6B1, Sub DeviceID:1", "note", "more"}));
        EXPECT_FALSE(std::ifstream(configPath()).good());
    }
}

// The program's life is the launcher's modal run.
TEST_F(Launcher, ProgramEndsWithTheLastCardWindowOrTheCloseBox)
{
    // The first two endings save the same text, so the card window's position is kept whichever
    // window is closed. Esc expects empty content, because the file is removed before each round
    // and nothing writes it again.
    enum class Ending { LastCardWindow, CloseBox, Esc };
    const struct {
        Ending ending;
        const char *config;
    } cases[] = {
        {Ending::LastCardWindow, "[infoDlg]\r\ntop=20\r\nleft=10\r\n[_qdx5120testDlg]\r\ntop=-7\r\nleft=-30\r\n"},
        {Ending::CloseBox, "[infoDlg]\r\ntop=20\r\nleft=10\r\n[_qdx5120testDlg]\r\ntop=-7\r\nleft=-30\r\n"},
        {Ending::Esc, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.ending));
        std::remove(configPath().c_str());
        loadCards(card(0));
        CQDX5120_VCApp app;
        bool driven = false;
        // The zero timer fires only once an event loop runs, which is inside InitInstance, when
        // m_pMainWnd already points to the launcher. A failing ASSERT leaves just this lambda, so
        // driven stays false and the guard timer has to end the run.
        QTimer::singleShot(0, [&] {
            CInfoDlg *l = app.m_pMainWnd;
            ASSERT_NE(l, nullptr);
            ASSERT_EQ(l->m_cardDlgs.size(), 1u);
            EXPECT_TRUE(l->isVisible());
            EXPECT_TRUE(qtDialog(*l)->isModal());
            l->moveWindow(10, 20);
            CQDX5120_VCDlg *card0 = l->m_cardDlgs[0];
            card0->moveWindow(-30, -7);
            driven = true;
            switch (c.ending) {
            case Ending::LastCardWindow:
                card0->close();
                break;
            case Ending::CloseBox:
                l->close();
                break;
            case Ending::Esc:
                qtControl(*l, IDC_CARD_LIST)->setFocus();
                QTest::keyClick(qtDialog(*l)->focusWidget(), Qt::Key_Escape);
                break;
            }
        });
        // Should the run not end, end it so that the test fails instead of hanging.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            if (app.m_pMainWnd != nullptr)
                app.m_pMainWnd->EndDialog(-1);
        });
        guard.start(10000);

        // Blocks for the whole modal run. As in MFC, false means that no main message loop is to
        // follow, so it is the expected result of a normal end too.
        EXPECT_FALSE(app.InitInstance());
        EXPECT_TRUE(driven);
        EXPECT_EQ(app.m_pMainWnd, nullptr);
        EXPECT_EQ(readFile(configPath()), c.config);
        EXPECT_EQ(opens(0), 0) << "no card is left open";
    }
}

// ---------------------------------------------------------------------------
// Window positions

TEST_F(Launcher, PositionsAreRestoredAndSavedInPlace)
{
    // Any other content of the file stays as it is, byte for byte.
    const std::string before = "; window places\r\n"
                               "[_qdx5120testDlg]\r\n"
                               "left = -1200\r\n"
                               "top=-15\r\n"
                               "\r\n"
                               "[other]\r\n"
                               "left=1\r\n"
                               "[INFODLG]\r\n"
                               "Top=45\r\n"
                               "Left=-8\r\n";
    writeFile(configPath(), before);
    loadCards(card(0));
    CInfoDlg &l = startLauncher();
    // Section and key names match in any case, the order of the keys does not matter, and negative
    // coordinates are used as they are: Left=-8 and Top=45 give the point (-8, 45).
    EXPECT_EQ(qtRect(l.windowRect()).topLeft(), QPoint(-8, 45));
    EXPECT_EQ(qtRect(l.m_cardDlgs[0]->windowRect()).topLeft(), QPoint(-1200, -15));

    l.moveWindow(-3, 4);
    l.m_cardDlgs[0]->moveWindow(640, -480);
    l.m_cardDlgs[0]->close();
    // A saved key has its whole line replaced, so "left = -1200" becomes "left=640" and "Top=45"
    // becomes "top=4". The section headers keep their spelling, and left=1 under [other] is not
    // touched.
    EXPECT_EQ(readFile(configPath()), "; window places\r\n"
                                      "[_qdx5120testDlg]\r\n"
                                      "left=640\r\n"
                                      "top=-480\r\n"
                                      "\r\n"
                                      "[other]\r\n"
                                      "left=1\r\n"
                                      "[INFODLG]\r\n"
                                      "top=4\r\n"
                                      "left=-3\r\n");
}

TEST_F(Launcher, MissingSectionsAndKeysReadAsZero)
{
    // Each missing value falls back to 0 on its own: with only left=15 the launcher lands at (15,
    // 0). Text that is no number, as in top=x, also reads as 0.
    const struct {
        const char *file;
        QPoint launcher;
        QPoint card;
    } cases[] = {
        {nullptr, {0, 0}, {0, 0}},
        {"", {0, 0}, {0, 0}},
        {"[infoDlg]\nleft=15\n", {15, 0}, {0, 0}},
        {"[_qdx5120testDlg]\ntop=22\n[infoDlg]\ntop=x\n", {0, 0}, {0, 22}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file == nullptr ? "no file" : c.file);
        std::remove(configPath().c_str());
        if (c.file != nullptr)
            writeFile(configPath(), c.file);
        loadCards(card(0));
        CInfoDlg &l = startLauncher();
        EXPECT_EQ(qtRect(l.windowRect()).topLeft(), c.launcher);
        EXPECT_EQ(qtRect(l.m_cardDlgs[0]->windowRect()).topLeft(), c.card);
        destroyLauncher();
    }
}

// All card windows share the one [_qdx5120testDlg] section. With both visible at the close, card
// 1's (333, 44) is saved and card 0's (1, 2) is lost. The next start opens only card 0, which then
// takes card 1's place.
TEST_F(Launcher, CardPositionSavedFromCardOneIsRestoredOntoCardZero)
{
    loadCards(card(0) + card(1));
    {
        CInfoDlg &l = startLauncher();
        pick(l, IDC_CARD_LIST, 1);
        qtControl<QPushButton>(l, IDC_OPEN)->click();
        l.m_cardDlgs[1]->moveWindow(333, 44);
        l.m_cardDlgs[0]->moveWindow(1, 2);
        l.close(); // the close box, with both card windows visible
        EXPECT_FALSE(l.isVisible());
        destroyLauncher();
    }
    CInfoDlg &l = startLauncher();
    EXPECT_EQ(qtRect(l.m_cardDlgs[0]->windowRect()).topLeft(), QPoint(333, 44));
}

// The settings path has no length limit: a program folder far longer than
// 254 bytes keeps its positions like any other.
TEST_F(Launcher, LongProgramFolder)
{
    std::string deep = folder();
    for (int i = 0; i < 4; ++i) {
        // Four levels of a slash and 100 letters add 404 bytes to the base folder, while each
        // single name stays within the usual limit of 255 bytes.
        deep += "/" + std::string(100, char('a' + i));
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    }
    ASSERT_GT(deep.size(), 400u);
    // Has to come before the launcher starts, since the positions are read from this folder at
    // start-up.
    station::SetProgramFolderOverride(deep);
    loadCards(card(0));
    {
        CInfoDlg &l = startLauncher();
        l.moveWindow(11, 12);
        l.m_cardDlgs[0]->moveWindow(13, 14);
        l.m_cardDlgs[0]->close();
        destroyLauncher();
    }
    // Names the file in the deep folder outright, so a path cut short on saving would be noticed
    // here and not only as a wrong position after the restart.
    EXPECT_EQ(readFile(deep + "/config.txt"),
              "[infoDlg]\r\ntop=12\r\nleft=11\r\n[_qdx5120testDlg]\r\ntop=14\r\nleft=13\r\n");
    CInfoDlg &l = startLauncher();
    EXPECT_EQ(qtRect(l.windowRect()).topLeft(), QPoint(11, 12));
    EXPECT_EQ(qtRect(l.m_cardDlgs[0]->windowRect()).topLeft(), QPoint(13, 14));
}
