// Boxes of a card window hold back that window only: while one card window
// shows a message box, a prompt or the About box, the other card windows,
// the launcher and the counter windows keep taking input and polling.  The
// boxes are shown for real here (no hook), and the input is given through
// the window system, as an operator gives it.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

#include "CAboutDlg.h"
#include "app_fixture.h"
#include "ch365sim.h"

using namespace apptest;

namespace {

// The box that a card window shows: a message box or the About box.
QDialog *shownBox()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        if (auto *box = qobject_cast<QMessageBox *>(w))
            return box;
        if (dynamic_cast<CAboutDlg *>(qdxDialogOf(w)) != nullptr)
            return qobject_cast<QDialog *>(w);
    }
    return nullptr;
}

void dismiss(QDialog *box)
{
    if (auto *message = qobject_cast<QMessageBox *>(box))
        message->buttons().front()->click();
    else if (auto *about = dynamic_cast<CAboutDlg *>(qdxDialogOf(box)))
        qtControl<QPushButton>(*about, IDOK)->click();
}

// A left click at the middle of `w`, given to its window as the window
// system gives it.
void operatorClick(QWidget *w)
{
    QWidget *top = w->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, w->rect().center()));
}

void operatorKey(QWidget *focus, Qt::Key key)
{
    focus->setFocus();
    QTest::keyClick(focus->window()->windowHandle(), key);
}

class Modality : public AppTest {
protected:
    // Runs `show` (which shows a box on card 0's window and returns when it
    // is dismissed) and, while the box is up, `whileShown` with the box.
    // The box is dismissed afterwards in any case.
    static void withBox(const std::function<void()> &show, const std::function<void(QDialog *)> &whileShown)
    {
        bool seen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QDialog *box = shownBox();
            if (box == nullptr || seen)
                return;
            seen = true;
            poll.stop();
            whileShown(box);
            dismiss(box);
        });
        poll.start(5);
        QTimer guard; // a box that is never found must not hang the test
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            if (QDialog *box = shownBox())
                dismiss(box);
        });
        guard.start(10000);
        show();
        EXPECT_TRUE(seen) << "no box was shown";
    }
};

TEST_F(Modality, ABoxOfOneCardWindowLeavesTheOtherWindowsWorking)
{
    // Card 0's input 0 is stuck high: the automatic test fails its first round.
    const std::string ini = card(0, "stuck_high = 0x1\n") + card(1) + card(2, "wiring = open\n");
    struct Case {
        const char *what;
        std::function<void(CQDX5120_VCDlg &)> show;
    };
    const Case cases[] = {
        {"automatic test failure",
         [](CQDX5120_VCDlg &w) {
             qtControl<QCheckBox>(w, IDC_AUTO_TEST)->click();
             w.OnTimer(CQDX5120_VCDlg::kAutoTestTimer);
         }},
        {"refused count",
         [](CQDX5120_VCDlg &w) {
             qtControl<QLineEdit>(w, IDC_AUTO_COUNT)->setText(QStringLiteral("x"));
             qtControl<QCheckBox>(w, IDC_AUTO_TEST)->click();
         }},
        {"serial number write error",
         [](CQDX5120_VCDlg &w) {
             ch365sim_refuse_write(0, 0x14, 1);
             qtControl<QLineEdit>(w, IDC_SERIAL_NO)->setText(QStringLiteral("NEW1"));
             qtControl(w, IDC_SERIAL_NO)->setFocus();
             QTest::keyClick(qtControl(w, IDC_SERIAL_NO), Qt::Key_Return);
         }},
        {"About box", [](CQDX5120_VCDlg &w) { w.OnSysCommand(IDM_ABOUTBOX); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CQDX5120_VCDlg &card0 = openCard(ini);
        CInfoDlg &l = launcher();
        pick(l, IDC_CARD_LIST, 1);
        qtControl<QPushButton>(l, IDC_OPEN)->click();
        CQDX5120_VCDlg &card1 = *l.m_cardDlgs.at(1);
        qtControl<QPushButton>(card1, IDC_COUNTER_TEST)->click();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(qtDialog(card1)));
        ScopedMessageBoxHook realBoxes({});

        withBox([&] { c.show(card0); },
                [&](QDialog *box) {
                    EXPECT_EQ(box->parentWidget(), qtDialog(card0)) << "the box belongs to its card window";
                    // The other card window takes clicks and keeps polling.
                    const uint64_t polls = ch365sim_access_count(1, CH365SIM_READS, 0x00);
                    operatorClick(qtControl(card1, IDC_NEXT_CHANNEL));
                    EXPECT_EQ(outputWord(1), 1u);
                    QTRY_VERIFY(ch365sim_access_count(1, CH365SIM_READS, 0x00) > polls);
                    // Its counter window takes input too.
                    operatorClick(qtControl(card1.m_dlgCounter, IDC_PRESET_2S));
                    EXPECT_EQ(card1.m_dlgCounter.controlText(IDC_TERMINAL_FIRST), QStringLiteral("2000"));
                    // The launcher takes keys: the next card index.
                    operatorKey(qtControl(l, IDC_CARD_LIST), Qt::Key_Down);
                    EXPECT_EQ(qtControl<QComboBox>(l, IDC_CARD_LIST)->currentIndex(), 2);
                    EXPECT_TRUE(qtControl(l, IDC_OPEN)->isEnabled());
                    // The box's own window takes none.
                    const uint32_t before = outputWord(0);
                    operatorClick(qtControl(card0, IDC_NEXT_CHANNEL));
                    EXPECT_EQ(outputWord(0), before);
                    EXPECT_TRUE(card0.isVisible());
                });
        // Afterwards card 0's window takes input again.
        qtControl<QCheckBox>(card0, IDC_AUTO_TEST)->setChecked(false);
        card0.KillTimer(CQDX5120_VCDlg::kAutoTestTimer);
        operatorClick(qtControl(card0, IDC_NEXT_CHANNEL));
        EXPECT_EQ(outputWord(0), 1u);
        ch365sim_refuse_write(0, 0x14, 0);
        destroyLauncher();
    }
}

} // namespace
