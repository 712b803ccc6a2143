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

#include "dlglayer.h"
#include "qt_printers.h"

namespace {

// A dialog that records what its keyboard handling did.
class KeyDialog : public QdxDialog {
public:
    explicit KeyDialog(int templateId) : QdxDialog(templateId)
    {
        // The same ids are registered whichever template is used, and a click adds its id to the
        // list, so both the button and the number of presses can be checked.
        for (int id : {1070, 1074, 1155, 1165})
            onClicked(id, [this, id] { clicked << id; });
    }
    bool PreTranslateMessage(QKeyEvent *event) override
    {
        // Recorded before consume decides, so a swallowed key is listed too.
        seen << event->key();
        // With no filter set the key passes on. The test of consume is needed because calling an
        // empty std::function throws.
        return consume && consume(event);
    }
    void DoDataExchange(DataExchange &dx) override
    {
        // Only template 102 exchanges a field here, so with the other templates OK has nothing to
        // refuse.
        if (templateId() == 102)
            dx.number(1077, count);
    }
    void OnOK() override
    {
        // Counted before the base class runs, so an OK that is refused by a field still counts as
        // one.
        ++oks;
        QdxDialog::OnOK();
    }
    void OnCancel() override
    {
        ++cancels;
        QdxDialog::OnCancel();
    }

    std::function<bool(QKeyEvent *)> consume;
    QList<int> seen;
    QList<int> clicked;
    int oks = 0;
    int cancels = 0;
    int32_t count = 500;
};

// Gives `id` the focus and presses `key` on it, as the keyboard does.
void press(KeyDialog &dlg, int id, int key)
{
    // A failed ASSERT leaves only this helper and the calling test carries on. The focus is
    // checked before the key is sent, since a key sent to some other control would test the wrong
    // route.
    QWidget *w = dlg.control(id);
    ASSERT_NE(w, nullptr);
    w->setFocus();
    ASSERT_EQ(dlg.focusedControlId(), id);
    QTest::keyClick(dlg.focusWidget(), Qt::Key(key));
}

} // namespace

TEST(Keyboard, EnterAndEscRouting)
{
    // Each row gives the focused control, the key and the one outcome expected. A focused button
    // takes Enter for itself. Otherwise the default button is pressed if the template has one
    // (1074 in template 130), and OnOK runs if it has none. Esc goes to OnCancel even from a
    // button.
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
        {"Esc in an edit cancels", 102, 1068, Qt::Key_Escape, 0, 1, {}, false},
        {"Esc on a button cancels", 102, 1070, Qt::Key_Escape, 0, 1, {}, false},
        {"Enter in an edit runs OK", 102, 1068, Qt::Key_Return, 1, 0, {}, false},
        {"keypad Enter in an edit runs OK", 102, 1077, Qt::Key_Enter, 1, 0, {}, false},
        {"Enter in the editable combo box runs OK", 102, 1067, Qt::Key_Return, 1, 0, {}, false},
        {"Enter on a check box runs OK", 102, 1069, Qt::Key_Return, 1, 0, {}, false},
        {"Enter on a button clicks it", 102, 1070, Qt::Key_Return, 0, 0, {1070}, true},
        {"Enter in an edit presses the default button", 130, 1107, Qt::Key_Return, 0, 0, {1074}, true},
        {"Enter in a list presses the default button", 130, 1091, Qt::Key_Return, 0, 0, {1074}, true},
        {"Enter on another button clicks that one", 130, 1155, Qt::Key_Return, 0, 0, {1155}, true},
        {"Enter in the launcher's list runs OK", 132, 1157, Qt::Key_Return, 1, 0, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KeyDialog dlg(c.templateId);
        dlg.Create();
        // Create() does not show every template, so the window is shown explicitly; otherwise the
        // visibility check after the key would mean nothing.
        dlg.show();
        press(dlg, c.focus, c.key);
        EXPECT_EQ(dlg.seen, QList<int>{c.key}) << "the hook sees the key once, first";
        EXPECT_EQ(dlg.oks, c.oks);
        EXPECT_EQ(dlg.cancels, c.cancels);
        EXPECT_EQ(dlg.clicked, c.clicked);
        EXPECT_EQ(dlg.isVisible(), c.visibleAfter);
        if (!c.visibleAfter) {
            // A row that hides the window has either one OK or one cancel, so a zero in oks means
            // IDCANCEL.
            EXPECT_EQ(dlg.result(), c.oks ? IDOK : IDCANCEL);
        }
    }
}

TEST(Keyboard, RefusedFieldKeepsTheWindowOpen)
{
    QStringList prompts;
    ScopedMessageBoxHook hook([&](const QString &text, const QString &) {
        prompts << text;
        return IDOK;
    });
    KeyDialog dlg(102);
    dlg.Create();
    dlg.setControlText(1077, "12x");
    // Enter is pressed in 1068, not in the bad field, so finding the focus on 1077 afterwards
    // proves that the refusal moved it.
    press(dlg, 1068, Qt::Key_Return);
    EXPECT_EQ(dlg.oks, 1);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(prompts, QStringList{QString::fromUtf8("请输入一个整数。")});
    EXPECT_EQ(dlg.focusedControlId(), 1077);
    // "12x" is refused as a whole; the leading 12 is not stored.
    EXPECT_EQ(dlg.count, 500);
}

TEST(Keyboard, PreTranslateMessageConsumesKeys)
{
    KeyDialog dlg(130);
    dlg.Create();
    dlg.show();
    // The filter swallows Enter for 1167 alone, which lets the same dialog show both the consumed
    // and the normal route. It reads the focus at the time of the key.
    dlg.consume = [&](QKeyEvent *e) {
        return e->key() == Qt::Key_Return && dlg.focusedControlId() == 1167;
    };
    press(dlg, 1167, Qt::Key_Return);
    EXPECT_TRUE(dlg.clicked.isEmpty()) << "a consumed Enter does not press the default button";
    EXPECT_EQ(dlg.oks, 0);

    // Enter elsewhere still presses it; a disabled default button does nothing.
    press(dlg, 1107, Qt::Key_Return);
    EXPECT_EQ(dlg.clicked, QList<int>{1074});
    // With the default button disabled Enter does not fall back to OnOK: the list keeps its single
    // earlier click and oks stays 0.
    dlg.enableControl(1074, false);
    press(dlg, 1107, Qt::Key_Return);
    EXPECT_EQ(dlg.clicked, QList<int>{1074});
    EXPECT_EQ(dlg.oks, 0);

    // Ordinary keys pass the hook and reach the control.
    dlg.seen.clear();
    press(dlg, 1167, Qt::Key_7);
    EXPECT_EQ(dlg.seen, QList<int>{Qt::Key_7});
    EXPECT_EQ(dlg.controlText(1167), "7");

    // This replaces the Enter filter. A swallowed Esc does not reach OnCancel, so the window stays
    // open.
    dlg.consume = [](QKeyEvent *e) { return e->key() == Qt::Key_Escape; };
    press(dlg, 1107, Qt::Key_Escape);
    EXPECT_EQ(dlg.cancels, 0);
    EXPECT_TRUE(dlg.isVisible());
}

TEST(Keyboard, LogPaneTakesEnter)
{
    KeyDialog dlg(132);
    dlg.Create();
    dlg.show();
    auto *pane = dlg.control<QTextEdit>(1156);
    ASSERT_NE(pane, nullptr);
    // Key_A without Shift types a small "a". Enter between the letters becomes a line break in the
    // pane, though the hook still sees it before the pane does.
    press(dlg, 1156, Qt::Key_A);
    press(dlg, 1156, Qt::Key_Return);
    press(dlg, 1156, Qt::Key_B);
    EXPECT_EQ(pane->toPlainText(), "a\nb");
    EXPECT_EQ(dlg.seen, (QList<int>{Qt::Key_A, Qt::Key_Return, Qt::Key_B}));
    EXPECT_EQ(dlg.oks, 0);
    EXPECT_TRUE(dlg.isVisible());
    // The pane keeps Enter for itself but not Esc, which still cancels the dialog.
    press(dlg, 1156, Qt::Key_Escape);
    EXPECT_EQ(dlg.cancels, 1);
}

TEST(Keyboard, KeysAimedPastTheFocusAreHandledOnce)
{
    KeyDialog dlg(102);
    dlg.Create();
    dlg.show();
    dlg.control(1068)->setFocus();
    // The key goes to the dialog while 1068 has the focus. One entry in seen and one cancel show
    // that it is not handled a second time on its way.
    QTest::keyClick(&dlg, Qt::Key_Escape); // at the window, not at its focus
    EXPECT_EQ(dlg.seen, QList<int>{Qt::Key_Escape});
    EXPECT_EQ(dlg.cancels, 1);
}

TEST(Keyboard, ModalRunEndsWithTheKey)
{
    const struct {
        int templateId;
        int key;
        int result;
    } cases[] = {
        {100, Qt::Key_Return, IDOK}, // default button "确定" is IDOK
        {100, Qt::Key_Escape, IDCANCEL},
        {132, Qt::Key_Escape, IDCANCEL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.templateId);
        KeyDialog dlg(c.templateId);
        bool shown = false;
        // Must be queued before DoModal(), which blocks until the dialog ends; the timer fires
        // inside the modal loop. Visibility is read before the key, because the key closes the
        // window.
        QTimer::singleShot(0, &dlg, [&] {
            shown = dlg.isVisible();
            // If no control has the focus, the key goes to the dialog itself.
            QTest::keyClick(dlg.focusWidget() ? dlg.focusWidget() : &dlg, Qt::Key(c.key));
        });
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_TRUE(shown);
        EXPECT_FALSE(dlg.isVisible());
    }
}

namespace {

class EndsAtOnce : public QdxDialog {
public:
    EndsAtOnce() : QdxDialog(100) {}
    bool OnInitDialog() override
    {
        QdxDialog::OnInitDialog();
        // The dialog ends while it is still being initialised. 42 is neither IDOK nor IDCANCEL, so
        // it can only come from this call, and nothing else in the test would end the run.
        EndDialog(42);
        return true;
    }
};

class StaysOnClose : public KeyDialog {
public:
    StaysOnClose() : KeyDialog(102) {}
    // The base class is not called, so a close request is counted but neither cancels nor hides
    // the window.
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
    KeyDialog dlg(102);
    dlg.Create();
    EXPECT_TRUE(dlg.isVisible());
    // No control is involved: close() reaches OnClose, which runs OnCancel, and that hides the
    // window.
    dlg.close();
    EXPECT_EQ(dlg.cancels, 1) << "the default OnClose cancels";
    EXPECT_FALSE(dlg.isVisible());

    StaysOnClose stays;
    stays.Create();
    press(stays, 1068, Qt::Key_F4); // plain F4: nothing
    EXPECT_EQ(stays.closes, 0);
    stays.control(1068)->setFocus();
    // Alt+F4 sent to a control counts as a close request, just like close() below, which brings
    // the count to 2.
    QTest::keyClick(stays.focusWidget(), Qt::Key_F4, Qt::AltModifier);
    EXPECT_EQ(stays.closes, 1);
    stays.close();
    EXPECT_EQ(stays.closes, 2);
    EXPECT_TRUE(stays.isVisible()) << "the window stays unless OnClose ends it";
    EXPECT_EQ(stays.cancels, 0);
}
