// The counter window in the card test window that owns it: created at the
// end of the card window's initialisation, shown by button 1073, and told
// when the card window closes and opens its card again.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTemporaryDir>

#include <memory>

#include "CDlgCounter.h"
#include "CQDX5120_VCDlg.h"
#include "dialog/qt_backend.h"
#include "ch365sim.h"
#include "qdx5120.h"
#include "resource.h"
#include "station/folder.h"

// The layer's texts are UTF-8 std::string; the tests write theirs as QString.
inline bool operator==(const std::string &a, const QString &b) { return QString::fromStdString(a) == b; }

namespace {

class CardWindowCounter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        station::SetProgramFolderOverride(m_folder.path().toStdString());
        m_hook = std::make_unique<ScopedMessageBoxHook>(qtMessageBoxHook([this](const QString &text, const QString &) {
            m_prompts << text;
            return IDOK;
        }));
        ch365sim_reset();
        ch365sim_use_virtual_clock(1);
        ASSERT_EQ(0, ch365sim_load_config_string("[card.0]\nserial = SIM0001\nname = QDX5120\n", nullptr))
            << ch365sim_last_error();
    }
    void TearDown() override
    {
        m_card.reset();
        EXPECT_EQ(ch365sim_open_count(0), 0);
        ch365sim_reset();
        m_hook.reset();
        station::SetProgramFolderOverride({});
        EXPECT_TRUE(m_prompts.isEmpty()) << m_prompts.join(" | ").toStdString();
    }

    CQDX5120_VCDlg &openCardWindow()
    {
        m_card = std::make_unique<CQDX5120_VCDlg>();
        m_card->m_nCardNo = 0;
        withEepromTime([this] { m_card->Create(); });
        return *m_card;
    }
    // The card window reads the serial number and name when it opens its
    // card: let each bridge access take a little time, so that the
    // simulated EEPROM answers on the virtual clock.
    template <class F>
    static void withEepromTime(F f)
    {
        ch365sim_set_clock_step_us(20);
        f();
        ch365sim_set_clock_step_us(0);
    }
    static void click(QdxDialog &dlg, int id) { qobject_cast<QAbstractButton *>(qtControl(dlg, id))->click(); }
    static uint64_t accesses()
    {
        return ch365sim_access_count(0, CH365SIM_READS, CH365SIM_ALL) +
               ch365sim_access_count(0, CH365SIM_WRITES, CH365SIM_ALL);
    }

    QTemporaryDir m_folder;
    std::unique_ptr<ScopedMessageBoxHook> m_hook;
    std::unique_ptr<CQDX5120_VCDlg> m_card;
    QStringList m_prompts;
};

TEST_F(CardWindowCounter, ButtonShowsTheHiddenCounterWindowOfThisCard)
{
    CQDX5120_VCDlg &card = openCardWindow();
    CDlgCounter &counter = card.m_dlgCounter;
    ASSERT_NE(card.m_hCard, nullptr);
    EXPECT_TRUE(counter.isCreated());
    EXPECT_FALSE(counter.isVisible());
    EXPECT_EQ(qtDialog(counter)->parentWidget(), qtDialog(card));
    EXPECT_EQ(counter.card(), card.m_hCard);

    click(card, IDC_COUNTER_TEST);
    EXPECT_TRUE(counter.isVisible());
    EXPECT_EQ(counter.windowTitle(), QString::fromUtf8("计数器测试"));

    click(counter, IDC_START);
    ASSERT_EQ(0, ch365sim_advance_us(1000 * 1000));
    counter.OnTimer(CDlgCounter::kReadTimer);
    EXPECT_EQ(counter.controlText(IDC_COUNT_FIRST + 15), "1000");
}

// The card window closes its card while the counter window runs.  The
// counter window must not touch the freed record (AddressSanitizer reports
// it if it does), and it works with the card that the re-shown card window
// opens again.
TEST_F(CardWindowCounter, ClosingTheCardWindowWhileCountingThenShowingItAgain)
{
    CQDX5120_VCDlg &card = openCardWindow();
    CDlgCounter &counter = card.m_dlgCounter;
    click(card, IDC_COUNTER_TEST);
    click(counter, IDC_START);
    ASSERT_TRUE(counter.isTimerActive(CDlgCounter::kReadTimer));

    card.close();
    EXPECT_FALSE(card.isVisible());
    EXPECT_EQ(card.m_hCard, nullptr);
    EXPECT_EQ(ch365sim_open_count(0), 0);
    EXPECT_TRUE(counter.isVisible()) << "the counter window stays on screen";
    EXPECT_FALSE(counter.isTimerActive(CDlgCounter::kReadTimer));
    EXPECT_EQ(counter.card(), nullptr);

    // A tick that comes anyway reaches no card.
    ch365sim_clear_access_counts(0);
    counter.OnTimer(CDlgCounter::kReadTimer);
    EXPECT_EQ(accesses(), 0u);
    EXPECT_EQ(counter.windowTitle(), "QDX5120_CTRead error:-4");

    // Shown again, the card window opens its card; the counter window uses it.
    withEepromTime([&] { card.show(); });
    ASSERT_NE(card.m_hCard, nullptr);
    EXPECT_EQ(counter.card(), card.m_hCard);
    click(counter, IDC_START);
    ASSERT_EQ(0, ch365sim_advance_us(500 * 1000));
    counter.OnTimer(CDlgCounter::kReadTimer);
    EXPECT_NE(counter.controlText(IDC_COUNT_FIRST), "");
    uint32_t enable = 0;
    ASSERT_EQ(0, ch365sim_reg_peek(0, 0x30, 2, &enable));
    EXPECT_EQ(enable, 0xFFFFu);
    EXPECT_TRUE(counter.isTimerActive(CDlgCounter::kReadTimer));
}

TEST_F(CardWindowCounter, CreatedOnceTheCardOpensAfterAFailedStart)
{
    ASSERT_EQ(0, ch365sim_set_fault(0, CH365SIM_FAULT_GONE, 1));
    CQDX5120_VCDlg &card = openCardWindow();
    EXPECT_EQ(card.m_hCard, nullptr);
    EXPECT_FALSE(card.m_dlgCounter.isCreated());
    click(card, IDC_COUNTER_TEST);
    EXPECT_FALSE(card.m_dlgCounter.isVisible()) << "nothing to show";

    ASSERT_EQ(0, ch365sim_set_fault(0, CH365SIM_FAULT_GONE, 0));
    card.close();
    withEepromTime([&] { card.show(); });
    ASSERT_NE(card.m_hCard, nullptr);
    EXPECT_TRUE(card.m_dlgCounter.isCreated());
    EXPECT_EQ(card.m_dlgCounter.card(), card.m_hCard);
    click(card, IDC_COUNTER_TEST);
    EXPECT_TRUE(card.m_dlgCounter.isVisible());
}

} // namespace
