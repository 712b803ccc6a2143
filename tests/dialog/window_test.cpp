// Creation, handlers, timers, message boxes, the system menu, positions and
// the log pane helper.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include "dialog/dlglayer.h"
#include "dialog/qt_backend.h"
#include "qt_printers.h"
#include "resource.h"

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// A dialog that notes which handlers ran. OnInitDialog() and OnSysCommand() pass the call on, so
// the default behaviour stays under test; OnTimer() only counts.
class Recorder : public QdxDialog {
public:
    explicit Recorder(int templateId) : QdxDialog(templateId) {}
    bool OnInitDialog() override
    {
        initialised = true;
        visibleDuringInit = isVisible();
        return QdxDialog::OnInitDialog();
    }
    void OnTimer(int id) override
    {
        ticks[id] += 1;
        // Stays false once a single tick has arrived on another thread, however many correct ones
        // follow.
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
    }
    void OnSysCommand(int command) override
    {
        // Noted before the default handler runs, so a command that closes the window is in the
        // list too.
        commands << command;
        QdxDialog::OnSysCommand(command);
    }
    bool initialised = false;
    // Starts as true, so the test that expects false also fails when OnInitDialog() never ran.
    bool visibleDuringInit = true;
    // Reading the count of an id that never ticked inserts and returns 0, which lets the tests
    // compare it directly.
    std::map<int, int> ticks;
    bool onGuiThread = true;
    QList<int> commands;
};

} // namespace

TEST(Window, CreateShowsOnlyVisibleTemplates)
{
    Recorder card(IDD_CARD_TEST); // VISIBLE template
    // Showing must have no effect yet, even though the template is VISIBLE.
    card.show();
    EXPECT_FALSE(card.isVisible()) << "no window before Create";
    EXPECT_TRUE(card.Create());
    EXPECT_TRUE(card.initialised);
    // OnInitDialog() runs before the window appears, so its changes to the controls are not seen
    // happening.
    EXPECT_FALSE(card.visibleDuringInit);
    EXPECT_TRUE(card.isVisible());
    EXPECT_EQ(card.focusedControlId(), IDC_BASE_ADDR) << "the first tab stop";
    EXPECT_FALSE(card.Create()) << "created once";

    Recorder counter(IDD_COUNTER_TEST); // hidden until shown
    EXPECT_TRUE(counter.Create(&card));
    EXPECT_FALSE(counter.isVisible());
    // The owner becomes the Qt parent, yet the dialog stays a window of its own and is not
    // embedded in the card window.
    EXPECT_EQ(qtDialog(counter)->parentWidget(), qtDialog(card));
    EXPECT_TRUE(qtDialog(counter)->isWindow());
    counter.show();
    EXPECT_TRUE(counter.isVisible());
    counter.hide();
    EXPECT_FALSE(counter.isVisible());
}

TEST(Window, PositionsInScreenCoordinates)
{
    Recorder launcher(IDD_LAUNCHER);
    launcher.Create();
    // Moved while still hidden; the position must survive the first show().
    launcher.moveWindow(150, 120);
    launcher.show();
    EXPECT_EQ(qtRect(launcher.windowRect()).topLeft(), QPoint(150, 120));

    // A child window starts at its template place relative to the owner's
    // client area (0, 0 for the card window).
    Recorder card(IDD_CARD_TEST);
    card.Create(&launcher);
    EXPECT_EQ(qtRect(card.windowRect()).topLeft(), qtDialog(launcher)->mapToGlobal(QPoint(0, 0)));

    // Negative coordinates must be taken as they are and not pushed back onto the screen.
    card.moveWindow(-40, -25);
    EXPECT_EQ(qtRect(card.windowRect()).topLeft(), QPoint(-40, -25));
    card.hide();
    EXPECT_EQ(qtRect(card.windowRect()).topLeft(), QPoint(-40, -25)) << "a hidden window keeps its rectangle";
    // Changes only the stacking order; the window must not be hidden by it.
    launcher.moveToBottom();
    EXPECT_TRUE(launcher.isVisible());
}

TEST(Window, ClickHandlers)
{
    Recorder dlg(IDD_CARD_TEST);
    dlg.Create();
    QList<std::pair<int, bool>> bits;
    int reads = 0;
    // Asks for the state inside the handler, so the box must already have its new state when the
    // handler is called.
    dlg.onClickedRange(IDC_DO_FIRST, IDC_DO_LAST, [&](int id) { bits << std::make_pair(id, dlg.isChecked(id)); });
    dlg.onClicked(IDC_READ_ALL, [&] { ++reads; });

    const int do5 = IDC_DO_FIRST + 5;
    qtControl<QCheckBox>(dlg, do5)->click();
    qtControl<QCheckBox>(dlg, do5)->click();
    qtControl<QCheckBox>(dlg, IDC_DO_LAST)->click();
    dlg.setChecked(do5 + 1, true); // the program's own change is no click
    qtControl<QPushButton>(dlg, IDC_READ_ALL)->click();
    // Toggling a box with the space bar counts as a click. The key goes to the dialog's
    // focusWidget(), which is the box that was just given the focus.
    qtControl(dlg, IDC_DO_FIRST)->setFocus();
    QTest::keyClick(qtDialog(dlg)->focusWidget(), Qt::Key_Space);

    // The entries are in order of events: box 5 on, box 5 off, the last box, then the first by
    // keyboard. Box 6 is absent, because setChecked() changed it.
    EXPECT_EQ(bits,
              (QList<std::pair<int, bool>>{{do5, true}, {do5, false}, {IDC_DO_LAST, true}, {IDC_DO_FIRST, true}}));
    EXPECT_EQ(reads, 1);
}

TEST(Window, ComboBoxNotifications)
{
    Recorder dlg(IDD_CARD_TEST);
    dlg.Create();
    auto *combo = qtControl<QComboBox>(dlg, IDC_SET_ALL);
    ASSERT_NE(combo, nullptr);
    QStringList picked, edited;
    dlg.onSelChange(IDC_SET_ALL, [&] { picked << qtString(dlg.controlText(IDC_SET_ALL)); });
    dlg.onEditChange(IDC_SET_ALL, [&] { edited << qtString(dlg.controlText(IDC_SET_ALL)); });

    dlg.setControlText(IDC_SET_ALL, "00000000");
    // Set on the widget itself, past the layer. A handler tied to Qt's currentIndexChanged would
    // run here, so the layer has to react to the user's choice alone.
    combo->setCurrentIndex(2);
    EXPECT_TRUE(picked.isEmpty() && edited.isEmpty()) << "the program's own changes notify nothing";

    // Back to no selection, so that the Down key lands on entry 0, "55555555".
    combo->setCurrentIndex(-1);
    combo->setEditText("");
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(picked, QStringList{"55555555"});
    // Choosing an entry also changes the text of the box, but must not count as typing.
    EXPECT_TRUE(edited.isEmpty());

    combo->setEditText("");
    QTest::keyClicks(combo, "1F");
    // One notification per key, and the handler already sees the text with that key in it.
    EXPECT_EQ(edited, (QStringList{"1", "1F"}));
}

TEST(Window, ComboTextIsLimitedToItsWidth)
{
    Recorder dlg(IDD_CARD_TEST);
    dlg.Create();
    auto *combo = qtControl<QComboBox>(dlg, IDC_SET_ALL);
    int edits = 0;
    dlg.onEditChange(IDC_SET_ALL, [&] { ++edits; });
    const QString typed = "0123456789ABCDEF0123456789ABCDEF";
    combo->setFocus();
    combo->setEditText("");
    QTest::keyClicks(combo, typed);
    const QString text = combo->currentText();
    // The exact limit depends on the font, so the test only sets bounds: at least the 8 digits of
    // a 32-bit value, fewer than the 32 typed.
    EXPECT_GE(text.size(), 8) << "eight hex digits fit";
    EXPECT_LT(text.size(), typed.size());
    // Only the end is refused; no character may vanish from the middle.
    EXPECT_TRUE(typed.startsWith(text));
    EXPECT_LE(QFontMetrics(combo->font()).horizontalAdvance(text), combo->width());
    // Each accepted key adds one character and gives one notification, so the two counts agree.
    EXPECT_EQ(edits, text.size()) << "refused keystrokes notify nothing";

    // An edit with AUTOHSCROLL scrolls instead.
    auto *serial = qtControl<QLineEdit>(dlg, IDC_SERIAL_NO);
    serial->setFocus();
    QTest::keyClicks(serial, typed);
    EXPECT_EQ(serial->text(), typed);
}

TEST(Window, TimersById)
{
    Recorder dlg(IDD_CARD_TEST);
    dlg.Create();
    // 0 is a valid timer id, not a sign for "none".
    dlg.SetTimer(0, 20);
    dlg.SetTimer(1, 1);
    EXPECT_TRUE(dlg.isTimerActive(0));
    // qWaitFor() runs the event loop until the condition holds or 5 seconds have passed. Only
    // minimum counts are asked for, so a slow machine does not fail the test.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.ticks[1] >= 20 && dlg.ticks[0] >= 2; }, 5000));
    EXPECT_TRUE(dlg.onGuiThread);

    dlg.KillTimer(1);
    EXPECT_FALSE(dlg.isTimerActive(1));
    EXPECT_TRUE(dlg.isTimerActive(0));
    const int ones = dlg.ticks[1];
    const int zeros = dlg.ticks[0];
    // Two more ticks of the 20 ms timer give the killed 1 ms timer ample time to show itself if it
    // were still running.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.ticks[0] >= zeros + 2; }, 5000));
    EXPECT_EQ(dlg.ticks[1], ones);
    dlg.KillTimer(0);
    dlg.KillTimer(7); // never set: nothing

    // Setting a running timer again restarts its period: re-set well within
    // the period, it never elapses.
    dlg.SetTimer(2, 500);
    QElapsedTimer clock;
    clock.start();
    // 1200 ms is more than two periods of 500, so a timer that was not restarted would have ticked
    // by then.
    while (clock.elapsed() < 1200) {
        QTest::qWait(20);
        dlg.SetTimer(2, 500);
    }
    EXPECT_EQ(dlg.ticks[2], 0);
    dlg.KillTimer(2);

    // Timers go on while the window is hidden.
    dlg.SetTimer(3, 5);
    dlg.hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.ticks[3] >= 2; }, 5000));
}

TEST(Window, MessageBoxHookAnswers)
{
    QList<std::pair<QString, QString>> shown;
    {
        ScopedMessageBoxHook hook(qtMessageBoxHook([&](const QString &text, const QString &caption) {
            shown << std::make_pair(text, caption);
            // IDCANCEL is no button of a plain OK box, so getting it back from the first call
            // shows that the answer comes from the hook.
            return IDCANCEL;
        }));
        EXPECT_EQ(qdxMessageBox(nullptr, "自动测试完成！"), IDCANCEL);
        EXPECT_EQ(qdxMessageBox(nullptr, "x", "标题", MB_OKCANCEL), IDCANCEL);
    }
    // The first call gave no caption, and the hook receives the program's title in its place.
    EXPECT_EQ(shown, (QList<std::pair<QString, QString>>{{u("自动测试完成！"), "QDX5120_VC"}, {"x", u("标题")}}));
    // The call returns the hook that was installed before, which must be empty once the scope has
    // ended.
    EXPECT_FALSE(setMessageBoxHook({})) << "the scope restored the empty hook";
}

// A box that names no icon gets the standard one: the warning icon, or the
// question icon on a yes/no box.
TEST(Window, RealMessageBoxIsModalAndAnswered)
{
    const struct {
        int type;
        // Compared with the whole button text, including the "&" of the shortcut.
        const char *press;
        int result;
        QStringList buttons;
        QMessageBox::Icon icon;
    } cases[] = {
        {MB_OK, "确定", IDOK, {u("确定")}, QMessageBox::Warning},
        {MB_OKCANCEL, "取消", IDCANCEL, {u("确定"), u("取消")}, QMessageBox::Warning},
        {MB_YESNO | MB_ICONQUESTION, "是(&Y)", IDYES, {u("是(&Y)"), u("否(&N)")}, QMessageBox::Question},
        {MB_YESNO, "否(&N)", IDNO, {u("是(&Y)"), u("否(&N)")}, QMessageBox::Question},
        {MB_OK | MB_ICONINFORMATION, "确定", IDOK, {u("确定")}, QMessageBox::Information},
        {MB_OK | MB_ICONERROR, "确定", IDOK, {u("确定")}, QMessageBox::Critical},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        QString title, text;
        QStringList buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // qdxMessageBox() does not return until the box is answered, so the answer is queued first
        // and runs inside the box's own event loop.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            QPushButton *target = nullptr;
            for (QAbstractButton *b : box->buttons()) {
                buttons << b->text();
                // The button is only remembered here and clicked after the loop, when all the
                // labels have been collected.
                if (b->text() == u(c.press))
                    target = qobject_cast<QPushButton *>(b);
            }
            ASSERT_NE(target, nullptr);
            target->click();
        });
        // The empty caption must turn into the program's title, which is checked below.
        EXPECT_EQ(qdxMessageBox(nullptr, "板卡", {}, c.type), c.result);
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(title, "QDX5120_VC");
        EXPECT_EQ(text, u("板卡"));
        // Both lists are sorted, so the order in which QMessageBox returns its buttons does not
        // matter.
        buttons.sort();
        QStringList want = c.buttons;
        want.sort();
        EXPECT_EQ(buttons, want);
    }
}

TEST(Window, SystemMenu)
{
    Recorder dlg(IDD_CARD_TEST);
    dlg.Create();
    QMenu *menu = qtSystemMenu(dlg);
    ASSERT_NE(menu, nullptr);
    dlg.addSystemMenuSeparator();
    dlg.addSystemMenuItem(IDM_ABOUTBOX, loadString(IDS_ABOUTBOX));
    const QList<QAction *> actions = menu->actions();
    // The menu already has its close entry before anything is added; the separator and the new
    // item follow it.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[0]->text().startsWith(u("关闭")));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), u("关于 QDX5120_VC(&A)..."));

    // Triggering an item calls OnSysCommand() with the item's id; the default must leave the
    // window open for an id of the program's own.
    actions[2]->trigger();
    EXPECT_EQ(dlg.commands, QList<int>{IDM_ABOUTBOX});
    EXPECT_TRUE(dlg.isVisible());

    // Alt+Space opens it; so does a right click on the background.
    qtControl(dlg, IDC_SERIAL_NO)->setFocus();
    // Sent to an edit field, because the shortcut has to work while a child has the focus.
    QTest::keyClick(qtDialog(dlg)->focusWidget(), Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(QApplication::activePopupWidget(), menu);
    // Closed before the second way is tried; a menu still open would make the next check pass by
    // itself.
    menu->close();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5), qtDialog(dlg)->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(qtDialog(dlg), &rightClick);
    EXPECT_EQ(QApplication::activePopupWidget(), menu);
    menu->close();

    actions[0]->trigger();
    EXPECT_EQ(dlg.commands, (QList<int>{IDM_ABOUTBOX, SC_CLOSE}));
    EXPECT_FALSE(dlg.isVisible()) << "close runs OnClose, whose default hides";
}

TEST(Window, LogPaneAppendsAtTheEnd)
{
    Recorder dlg(IDD_LAUNCHER);
    dlg.Create();
    dlg.show();
    auto *pane = qtControl<QTextEdit>(dlg, IDC_LOG_PANE);
    pane->setFocus();
    // Typing gives the pane some text and an undo history, both needed by the checks below.
    QTest::keyClicks(pane, "note");
    QTextCursor cursor = pane->textCursor();
    cursor.setPosition(1); // the operator's caret inside the text
    pane->setTextCursor(cursor);
    dlg.appendText(IDC_LOG_PANE, "Card NO:0\r\n");
    dlg.appendText(IDC_LOG_PANE, "No Card!\r\n");
    // The lines go to the end of the text and not to the caret after the "n". Nothing is put in
    // front of them, so the first one joins "note", and each "\r\n" counts as one line break.
    EXPECT_EQ(pane->toPlainText(), "noteCard NO:0\nNo Card!\n");
    EXPECT_FALSE(pane->document()->isUndoAvailable()) << "appended lines cannot be undone";

    // Enough lines to overflow the pane, so that there is something to scroll.
    for (int i = 0; i < 60; ++i)
        dlg.appendText(IDC_LOG_PANE, "line " + std::to_string(i) + "\r\n");
    QScrollBar *bar = pane->verticalScrollBar();
    // Waits, because the scroll range may settle only after events have run. The test for a
    // maximum above 0 keeps an unscrolled pane, where both values are 0, from passing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 2000));
}
