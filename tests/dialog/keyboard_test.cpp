// Enter and Esc: the pre-translation hook, buttons, the default button,
// the framework's OK and Cancel, modeless and modal.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "dialog/dlglayer.h"
#include "dialog/qt_backend.h"
#include "qt_printers.h"
#include "resource.h"

namespace {

// A dialog that records what its keyboard handling did.
class KeyDialog : public QdxDialog {
public:
    // The ids come from several templates, so on a given dialog only some have a button. Each
    // handler keeps its own copy of id, as the loop variable is gone when a click arrives.
    explicit KeyDialog(int templateId) : QdxDialog(templateId)
    {
        // Buttons of the card test window, the counter test window and the launcher.
        for (int id : {IDC_READ_ALL, IDC_STOP, IDC_START, IDC_OPEN})
            onClicked(id, [this, id] { clicked << id; });
    }
    // Records the key even when it is then consumed. An unset consume must be tested first,
    // because calling an empty std::function throws; the result is then false and the key goes on
    // to the dialog.
    bool PreTranslateMessage(const KeyMessage &key) override
    {
        seen << key.vkey;
        return consume && consume(key);
    }
    // Only the card window has the count field, so in the other templates OnOK finds nothing to
    // refuse.
    void DoDataExchange(DataExchange &dx) override
    {
        if (templateId() == IDD_CARD_TEST)
            dx.number(IDC_AUTO_COUNT, count);
    }
    // Counts before the base class validates, so a refused OK shows as oks 1 with the window still
    // open.
    void OnOK() override
    {
        ++oks;
        QdxDialog::OnOK();
    }
    void OnCancel() override
    {
        ++cancels;
        QdxDialog::OnCancel();
    }

    std::function<bool(const KeyMessage &)> consume;
    QList<int> seen; // virtual-key codes
    QList<int> clicked;
    int oks = 0;
    int cancels = 0;
    int32_t count = 500;
};

// The virtual-key code, as Windows numbers it, of the Qt keys pressed here.
int vk(int qtKey)
{
    // Return and keypad Enter share 0x0D, so the hook cannot tell them apart by vkey.
    switch (qtKey) {
    case Qt::Key_Escape:
        return 0x1B;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 0x0D;
    case Qt::Key_Control:
        return 0x11;
    case Qt::Key_F4:
        return 0x73;
    default:
        return qtKey; // letters and digits: their upper-case ASCII code, as Qt's
    }
}

// Gives `id` the focus and presses `key` on it, as the keyboard does.
void press(KeyDialog &dlg, int id, int key)
{
    QWidget *w = qtControl(dlg, id);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_NE(w, nullptr);
    w->setFocus();
    ASSERT_EQ(dlg.focusedControlId(), id);
    // Aimed at whichever widget holds the focus, which need not be w itself.
    QTest::keyClick(qtDialog(dlg)->focusWidget(), Qt::Key(key));
}

} // namespace

TEST(Keyboard, EnterAndEscRouting)
{
    // Enter depends on the focus and the template. A focused push button clicks itself; from the
    // other controls tried, Enter presses the default button, IDC_STOP in the counter window, or
    // runs OnOK where the template has none, as in the card window and the launcher.
    const struct {
        const char *what;
        int templateId;
        int focus;
        int key;
        int oks;
        int cancels;
        QList<int> clicked;
        bool visibleAfter;
    } cases[] = {
        {"Esc in an edit cancels", IDD_CARD_TEST, IDC_SERIAL_NO, Qt::Key_Escape, 0, 1, {}, false},
        {"Esc on a button cancels", IDD_CARD_TEST, IDC_READ_ALL, Qt::Key_Escape, 0, 1, {}, false},
        {"Enter in an edit runs OK", IDD_CARD_TEST, IDC_SERIAL_NO, Qt::Key_Return, 1, 0, {}, false},
        {"keypad Enter in an edit runs OK", IDD_CARD_TEST, IDC_AUTO_COUNT, Qt::Key_Enter, 1, 0, {}, false},
        {"Enter in the editable combo box runs OK", IDD_CARD_TEST, IDC_SET_ALL, Qt::Key_Return, 1, 0, {}, false},
        {"Enter on a check box runs OK", IDD_CARD_TEST, IDC_TIMED_READ, Qt::Key_Return, 1, 0, {}, false},
        {"Enter on a button clicks it", IDD_CARD_TEST, IDC_READ_ALL, Qt::Key_Return, 0, 0, {IDC_READ_ALL}, true},
        {"Enter in an edit presses the default button",
         IDD_COUNTER_TEST,
         IDC_TERMINAL_FIRST,
         Qt::Key_Return,
         0,
         0,
         {IDC_STOP},
         true},
        {"Enter in a list presses the default button",
         IDD_COUNTER_TEST,
         IDC_SOURCE_FIRST,
         Qt::Key_Return,
         0,
         0,
         {IDC_STOP},
         true},
        {"Enter on another button clicks that one",
         IDD_COUNTER_TEST,
         IDC_START,
         Qt::Key_Return,
         0,
         0,
         {IDC_START},
         true},
        {"Enter in the launcher's list runs OK", IDD_LAUNCHER, IDC_CARD_LIST, Qt::Key_Return, 1, 0, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KeyDialog dlg(c.templateId);
        dlg.Create();
        dlg.show();
        press(dlg, c.focus, c.key);
        EXPECT_EQ(dlg.seen, QList<int>{vk(c.key)}) << "the hook sees the key once, first";
        EXPECT_EQ(dlg.oks, c.oks);
        EXPECT_EQ(dlg.cancels, c.cancels);
        EXPECT_EQ(dlg.clicked, c.clicked);
        EXPECT_EQ(dlg.isVisible(), c.visibleAfter);
        if (!c.visibleAfter) {
            // The window is modeless, but its result still tells OK from Cancel.
            EXPECT_EQ(qtDialog(dlg)->result(), c.oks ? IDOK : IDCANCEL);
        }
    }
}

TEST(Keyboard, RefusedFieldKeepsTheWindowOpen)
{
    QStringList prompts;
    ScopedMessageBoxHook hook(qtMessageBoxHook([&](const QString &text, const QString &) {
        prompts << text;
        return IDOK;
    }));
    KeyDialog dlg(IDD_CARD_TEST);
    dlg.Create();
    dlg.setControlText(IDC_AUTO_COUNT, "12x");
    // The focus starts on the serial number, so finding it on the count field afterwards shows
    // that the refusal moved it.
    press(dlg, IDC_SERIAL_NO, Qt::Key_Return);
    EXPECT_EQ(dlg.oks, 1);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(prompts, QStringList{QString::fromUtf8("请输入一个整数。")});
    EXPECT_EQ(dlg.focusedControlId(), IDC_AUTO_COUNT);
    EXPECT_EQ(dlg.count, 500);
}

TEST(Keyboard, PreTranslateMessageConsumesKeys)
{
    KeyDialog dlg(IDD_COUNTER_TEST);
    dlg.Create();
    dlg.show();
    // Swallows Enter only while IDC_ALL_TERMINAL has the focus; other keys and other fields pass.
    dlg.consume = [&](const KeyMessage &e) {
        return e.vkey == VK_RETURN && dlg.focusedControlId() == IDC_ALL_TERMINAL;
    };
    press(dlg, IDC_ALL_TERMINAL, Qt::Key_Return);
    EXPECT_TRUE(dlg.clicked.isEmpty()) << "a consumed Enter does not press the default button";
    EXPECT_EQ(dlg.oks, 0);

    // Enter elsewhere still presses it; a disabled default button does nothing.
    press(dlg, IDC_TERMINAL_FIRST, Qt::Key_Return);
    EXPECT_EQ(dlg.clicked, QList<int>{IDC_STOP});
    dlg.enableControl(IDC_STOP, false);
    press(dlg, IDC_TERMINAL_FIRST, Qt::Key_Return);
    // The list still has its one earlier entry, and oks stays 0: a disabled default button does
    // not make Enter fall back to OnOK.
    EXPECT_EQ(dlg.clicked, QList<int>{IDC_STOP});
    EXPECT_EQ(dlg.oks, 0);

    // Ordinary keys pass the hook and reach the control.
    dlg.seen.clear();
    press(dlg, IDC_ALL_TERMINAL, Qt::Key_7);
    EXPECT_EQ(dlg.seen, QList<int>{vk(Qt::Key_7)});
    EXPECT_EQ(dlg.controlText(IDC_ALL_TERMINAL), "7");

    // With Esc consumed, OnCancel is not reached and the window stays.
    dlg.consume = [](const KeyMessage &e) { return e.vkey == VK_ESCAPE; };
    press(dlg, IDC_TERMINAL_FIRST, Qt::Key_Escape);
    EXPECT_EQ(dlg.cancels, 0);
    EXPECT_TRUE(dlg.isVisible());
}

// The log pane is multi-line but does not want Return: Enter there is the
// dialog's Enter (OK, the launcher having no default button); Ctrl+Enter
// breaks the line.
TEST(Keyboard, LogPaneLeavesEnterToTheDialog)
{
    KeyDialog dlg(IDD_LAUNCHER);
    dlg.Create();
    dlg.show();
    auto *pane = qtControl<QTextEdit>(dlg, IDC_LOG_PANE);
    ASSERT_NE(pane, nullptr);
    press(dlg, IDC_LOG_PANE, Qt::Key_A);
    // Sent straight to the pane because press() has no way to add a modifier.
    QTest::keyClick(pane, Qt::Key_Return, Qt::ControlModifier);
    press(dlg, IDC_LOG_PANE, Qt::Key_B);
    EXPECT_EQ(pane->toPlainText(), "a\nb");
    EXPECT_EQ(dlg.oks, 0);
    press(dlg, IDC_LOG_PANE, Qt::Key_Return);
    EXPECT_EQ(pane->toPlainText(), "a\nb");
    // QTest presses Control as a key of its own before Return, so four clicks give five codes.
    EXPECT_EQ(dlg.seen,
              (QList<int>{vk(Qt::Key_A), vk(Qt::Key_Control), vk(Qt::Key_Return), vk(Qt::Key_B), vk(Qt::Key_Return)}));
    EXPECT_EQ(dlg.oks, 1);
    EXPECT_FALSE(dlg.isVisible());
}

TEST(Keyboard, KeysAimedPastTheFocusAreHandledOnce)
{
    KeyDialog dlg(IDD_CARD_TEST);
    dlg.Create();
    dlg.show();
    qtControl(dlg, IDC_SERIAL_NO)->setFocus();
    QTest::keyClick(qtDialog(dlg), Qt::Key_Escape); // at the window, not at its focus
    // A single entry shows that the hook is not run again as the key moves between the window and
    // the focused control.
    EXPECT_EQ(dlg.seen, QList<int>{vk(Qt::Key_Escape)});
    EXPECT_EQ(dlg.cancels, 1);
}

TEST(Keyboard, ModalRunEndsWithTheKey)
{
    const struct {
        int templateId;
        int key;
        int result;
    } cases[] = {
        {IDD_ABOUTBOX, Qt::Key_Return, IDOK}, // default button "确定" is IDOK
        {IDD_ABOUTBOX, Qt::Key_Escape, IDCANCEL},
        {IDD_LAUNCHER, Qt::Key_Escape, IDCANCEL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.templateId);
        KeyDialog dlg(c.templateId);
        bool shown = false;
        // Queued before DoModal blocks, it fires once the modal event loop runs. Without it
        // nothing would end the run.
        QTimer::singleShot(0, qtDialog(dlg), [&] {
            shown = dlg.isVisible();
            // The window itself gets the key if no control has the focus, since keyClick needs a
            // widget.
            QTest::keyClick(qtDialog(dlg)->focusWidget() ? qtDialog(dlg)->focusWidget() : qtDialog(dlg),
                            Qt::Key(c.key));
        });
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_TRUE(shown);
        EXPECT_FALSE(dlg.isVisible());
    }
}

namespace {

// Ends itself during initialisation, before a user could act. 42 differs from IDOK and IDCANCEL,
// so getting it from DoModal proves that the early result was kept.
class EndsAtOnce : public QdxDialog {
public:
    EndsAtOnce() : QdxDialog(IDD_ABOUTBOX) {}
    bool OnInitDialog() override
    {
        QdxDialog::OnInitDialog();
        EndDialog(42);
        return true;
    }
};

// Overrides OnClose without calling the base, so a close request is counted but neither cancels
// nor hides the window.
class StaysOnClose : public KeyDialog {
public:
    StaysOnClose() : KeyDialog(IDD_CARD_TEST) {}
    void OnClose() override { ++closes; }
    int closes = 0;
};

} // namespace

TEST(Keyboard, EndDialogFromInitialisationEndsTheModalRun)
{
    EndsAtOnce dlg;
    EXPECT_EQ(dlg.DoModal(), 42);
    EXPECT_FALSE(dlg.isVisible());
}

TEST(Keyboard, CloseGoesThroughOnClose)
{
    KeyDialog dlg(IDD_CARD_TEST);
    dlg.Create();
    EXPECT_TRUE(dlg.isVisible());
    // close() leads to OnClose, whose default calls OnCancel, which hides the window.
    dlg.close();
    EXPECT_EQ(dlg.cancels, 1) << "the default OnClose cancels";
    EXPECT_FALSE(dlg.isVisible());

    StaysOnClose stays;
    stays.Create();
    press(stays, IDC_SERIAL_NO, Qt::Key_F4); // plain F4: nothing
    EXPECT_EQ(stays.closes, 0);
    qtControl(stays, IDC_SERIAL_NO)->setFocus();
    // Alt+F4 takes the same route as close(), so closes goes to 1 here and to 2 below.
    QTest::keyClick(qtDialog(stays)->focusWidget(), Qt::Key_F4, Qt::AltModifier);
    EXPECT_EQ(stays.closes, 1);
    stays.close();
    EXPECT_EQ(stays.closes, 2);
    EXPECT_TRUE(stays.isVisible()) << "the window stays unless OnClose ends it";
    EXPECT_EQ(stays.cancels, 0);
}
