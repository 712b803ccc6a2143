// The bridge calls that Start, the read-back and Stop cause, in order, on
// the recording bridge double.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QWidget>

#include <ostream>
#include <string>
#include <vector>

#include "CDlgCounter.h"
#include "bridge_double.h"
#include "dialog/qt_backend.h"
#include "qdx5120.h"
#include "resource.h"

// Must stay in the global namespace beside QString, because gtest finds PrintTo by
// argument-dependent lookup.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

constexpr uint32_t kBase = 0xE000;

// Compares calls as text, so a failed EXPECT_EQ prints readable lines rather than raw structs.
std::vector<std::string> described(const std::vector<dbl::Call> &calls)
{
    std::vector<std::string> out;
    for (const auto &c : calls)
        out.push_back(dbl::describe(c));
    return out;
}

dbl::Call writeB(uint32_t off, uint32_t v) { return {dbl::Fn::WriteB, 0, kBase + off, v}; }
dbl::Call writeW(uint32_t off, uint32_t v) { return {dbl::Fn::WriteW, 0, kBase + off, v}; }
// The expected value is read from the double's register at this moment, so build the entry after
// setReg has filled it.
dbl::Call readW(uint32_t off) { return {dbl::Fn::ReadW, 0, kBase + off, dbl::reg(0, off, 16)}; }

class CounterTrace : public ::testing::Test {
protected:
    // The card has to exist before it is opened. Clearing the trace last keeps what opening and
    // creating the dialog sent out of the test's expectations.
    void SetUp() override
    {
        dbl::reset();
        dbl::addCard(0, kBase);
        m_hCard = QDX5120_OpenDevice(0);
        ASSERT_NE(m_hCard, nullptr);
        m_dlg.SetCard(m_hCard);
        qtCreate(m_dlg, &m_owner);
        dbl::clearTrace();
    }
    void TearDown() override
    {
        // m_dlg is destroyed after TearDown, so it must let go of the handle before the handle is
        // closed.
        m_dlg.SetCard(nullptr);
        QDX5120_CloseDevice(m_hCard);
    }
    void click(int id) { qobject_cast<QAbstractButton *>(qtControl(m_dlg, id))->click(); }

    // Declared before m_dlg so that it is destroyed after it.
    QWidget m_owner;
    CDlgCounter m_dlg;
    CardHandle m_hCard = nullptr;
};

TEST_F(CounterTrace, StartReadBackAndStop)
{
    // Settings that tell the arrays apart: the 2-second preset with pair 1
    // not cascaded, counter 0's terminal 123, counter 2 not counting, counter
    // 3 on its external source, counter 5's output off, filter 7.
    click(IDC_PRESET_2S);
    click(IDC_CASCADE_FIRST + 1);
    m_dlg.setControlText(IDC_TERMINAL_FIRST, "123");
    click(IDC_ENABLE_FIRST + 2);
    qtControl<QComboBox>(m_dlg, IDC_SOURCE_FIRST + 3)->setCurrentIndex(1);
    click(IDC_OUTEN_FIRST + 5);
    m_dlg.setControlText(IDC_FILTER, "7");
    ASSERT_TRUE(dbl::trace().empty()) << "setting up sends nothing";

    click(IDC_START);
    // 0xFD has bit 1 clear for pair 1, the one not cascaded; the 7 is the filter.
    std::vector<dbl::Call> expected = {writeB(0x34, 0x00), writeB(0x3C, 0xFD), writeB(0x4C, 7)};
    for (uint32_t i = 0; i < 16; ++i)
        expected.push_back(writeW(0x80 + 2 * i, i == 0 ? 123 : i % 2 == 0 ? 2000 : 1000));
    // One bit per counter: 0xFFDF clears bit 5 (output off), 0x0008 sets bit 3 (external source)
    // and 0xFFFB clears bit 2 (not counting).
    expected.push_back(writeW(0x38, 0xFFDF));
    expected.push_back(writeW(0x2C, 0x0008));
    expected.push_back(writeW(0x30, 0xFFFB));
    EXPECT_EQ(described(dbl::trace()), described(expected));

    // One read-back with the latch, one without (taken by the next Start).
    for (bool latch : {true, false}) {
        SCOPED_TRACE(latch ? "latched read-back" : "plain read-back");
        if (!latch) {
            click(IDC_LATCH);
            click(IDC_START);
        }
        for (uint32_t i = 0; i < 16; ++i)
            dbl::setReg(0, 0x80 + 2 * i, 16, 100 + i);
        dbl::clearTrace();
        // Calling the handler directly gives one read-back without waiting for the timer.
        m_dlg.OnTimer(CDlgCounter::kReadTimer);
        expected.clear();
        if (latch)
            expected.push_back(writeB(0x34, 0xFF));
        for (uint32_t i = 0; i < 16; ++i)
            expected.push_back(readW(0x80 + 2 * i));
        if (latch)
            expected.push_back(writeB(0x34, 0x00));
        EXPECT_EQ(described(dbl::trace()), described(expected));
        EXPECT_EQ(m_dlg.controlText(IDC_COUNT_FIRST + 15), "115");
    }

    dbl::clearTrace();
    click(IDC_STOP);
    // Outputs go off at 0x38 before counting stops at 0x30; swapping the two writes fails the
    // comparison.
    EXPECT_EQ(described(dbl::trace()), described({writeW(0x38, 0), writeW(0x30, 0)}));
}

} // namespace
