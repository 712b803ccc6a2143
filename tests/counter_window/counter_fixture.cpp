/*
 * Builds a fresh simulated card and counter window for each test and drives them as an operator
 * would. SetUp installs the message box hook, resets the simulator, opens the card through the
 * owner and only then creates the window; TearDown takes this down with the owner first. Texts
 * caught by the hook collect in m_prompts, and any left over fail the test. The helpers act
 * through the window's controls and look at the card through the simulator.
 */
#include "counter_fixture.h"

namespace countertest {

void CounterWindowTest::SetUp()
{
    m_hook = std::make_unique<ScopedMessageBoxHook>(qtMessageBoxHook([this](const QString &text, const QString &) {
        m_prompts << text;
        return IDOK;
    }));
    ch365sim_reset();
    ch365sim_use_virtual_clock(1);
    ASSERT_EQ(0, ch365sim_load_config_string("[card.0]\nexternal_hz = 100\n", nullptr)) << ch365sim_last_error();
    m_owner = std::make_unique<OwnerWindow>();
    ASSERT_TRUE(m_owner->openCard(0));
    ASSERT_TRUE(qtCreate(dlg(), m_owner.get()));
    dlg().show();
    clearAccesses();
}

void CounterWindowTest::TearDown()
{
    // The owner's destructor detaches the window and closes the card, so the open count is checked
    // only after it.
    m_owner.reset();
    EXPECT_EQ(0, ch365sim_open_count(0)) << "the test left the card open";
    ch365sim_set_clock_step_us(0);
    ch365sim_reset();
    m_hook.reset();
    EXPECT_TRUE(m_prompts.isEmpty()) << "unexpected prompts: " << m_prompts.join(" | ");
}

uint32_t CounterWindowTest::reg(uint32_t offset, uint32_t width)
{
    uint32_t value = 0;
    EXPECT_EQ(0, ch365sim_reg_peek(0, offset, width, &value));
    return value;
}

ch365sim_counter_info CounterWindowTest::counter(int i)
{
    ch365sim_counter_info info{};
    EXPECT_EQ(0, ch365sim_counter(0, uint32_t(i), &info));
    return info;
}

void CounterWindowTest::click(int id)
{
    auto *button = qobject_cast<QAbstractButton *>(qtControl(dlg(), id));
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

void CounterWindowTest::press(int id, int key)
{
    QWidget *w = qtControl(dlg(), id);
    ASSERT_NE(w, nullptr) << id;
    w->setFocus();
    ASSERT_EQ(dlg().focusedControlId(), id);
    // Sent to the widget that holds the focus, which differs from w if w passes its focus on to a
    // proxy.
    QTest::keyClick(qtDialog(dlg())->focusWidget(), Qt::Key(key));
}

// index must be a row of the list: the arrow keys stop at either end, so the loops would not
// finish otherwise.
void CounterWindowTest::pick(int listId, int index)
{
    auto *list = qtControl<QComboBox>(dlg(), listId);
    ASSERT_NE(list, nullptr) << listId;
    list->setFocus();
    // Arrow keys pick items as the operator does (a programmatic change of
    // the selection is no pick).
    while (list->currentIndex() < index)
        QTest::keyClick(list, Qt::Key_Down);
    while (list->currentIndex() > index)
        QTest::keyClick(list, Qt::Key_Up);
    ASSERT_EQ(list->currentIndex(), index);
}

QStringList CounterWindowTest::texts(int firstId, int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << qtString(dlg().controlText(firstId + i));
    return out;
}

QList<bool> CounterWindowTest::checks(int firstId, int n)
{
    QList<bool> out;
    for (int i = 0; i < n; ++i)
        out << dlg().isChecked(firstId + i);
    return out;
}

QString rangePrompt(int min, int max) { return qtString(loadString(IDS_PROMPT_RANGE)).arg(min).arg(max); }
QString unsignedPrompt() { return qtString(loadString(IDS_PROMPT_UINT)); }

} // namespace countertest
