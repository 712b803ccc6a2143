// Shared set-up of the counter window tests: simulated card 0 on the virtual
// clock, a small owner window that opens the card and holds the counter
// window as the card test window does, and helpers to drive the window.
#ifndef COUNTER_FIXTURE_H
#define COUNTER_FIXTURE_H

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "CDlgCounter.h"
#include "dialog/qt_backend.h"
#include "ch365sim.h"
#include "qdx5120.h"
#include "resource.h"

inline std::ostream &operator<<(std::ostream &os, const QString &s) { return os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QString &s, std::ostream *os) { *os << s; }
// The layer's texts are UTF-8 std::string; the tests write theirs as QString.
inline bool operator==(const std::string &a, const QString &b) { return QString::fromStdString(a) == b; }
inline bool operator==(const QString &a, const std::string &b) { return a == QString::fromStdString(b); }
inline bool operator!=(const std::string &a, const QString &b) { return !(a == b); }
inline bool operator!=(const QString &a, const std::string &b) { return !(a == b); }

namespace countertest {

// Stands in for the card test window: owns the card handle and the counter
// window, and tells the counter window whenever its handle changes.
class OwnerWindow : public QWidget {
public:
    ~OwnerWindow() override { closeCard(); }

    bool openCard(uint32_t cardNo = 0)
    {
        m_hCard = QDX5120_OpenDevice(cardNo);
        m_dlgCounter.SetCard(m_hCard);
        return m_hCard != nullptr;
    }
    void closeCard()
    {
        m_dlgCounter.SetCard(nullptr);
        if (m_hCard != nullptr)
            QDX5120_CloseDevice(m_hCard);
        m_hCard = nullptr;
    }

    CardHandle m_hCard = nullptr;
    CDlgCounter m_dlgCounter;
};

class CounterWindowTest : public ::testing::Test {
protected:
    // Register offsets of the counter block.
    static constexpr uint32_t kSource = 0x2C, kEnable = 0x30, kLock = 0x34, kOutEn = 0x38, kLink = 0x3C, kFilter = 0x4C;
    static constexpr uint32_t valueReg(int i) { return 0x80u + 2u * uint32_t(i); }

    void SetUp() override;
    void TearDown() override;

    CDlgCounter &dlg() { return m_owner->m_dlgCounter; }
    OwnerWindow &owner() { return *m_owner; }

    // Virtual time for the counters.
    static void advanceMs(uint64_t ms) { ASSERT_EQ(0, ch365sim_advance_us(ms * 1000)); }
    // One tick of the read-back timer, as the timer delivers it.
    void tick() { dlg().OnTimer(CDlgCounter::kReadTimer); }

    // The card's registers and the bridge accesses since the last clear.
    static uint32_t reg(uint32_t offset, uint32_t width);
    static ch365sim_counter_info counter(int i);
    static uint64_t writes(int32_t offset = CH365SIM_ALL) { return ch365sim_access_count(0, CH365SIM_WRITES, offset); }
    static uint64_t reads(int32_t offset = CH365SIM_ALL) { return ch365sim_access_count(0, CH365SIM_READS, offset); }
    static void clearAccesses() { ch365sim_clear_access_counts(0); }

    // The window's controls.
    void click(int id);
    void press(int id, int key);      // key-down at control `id` holding the focus
    void pick(int listId, int index); // the operator picks a list item
    QStringList texts(int firstId, int n = CDlgCounter::kCounters);
    QList<bool> checks(int firstId, int n = CDlgCounter::kCounters);
    QStringList counts() { return texts(IDC_COUNT_FIRST); }
    QStringList terminals() { return texts(IDC_TERMINAL_FIRST); }

    // Texts of the message boxes and prompts shown; TearDown expects none
    // that a test did not take out.
    QStringList m_prompts;

private:
    std::unique_ptr<ScopedMessageBoxHook> m_hook;
    std::unique_ptr<OwnerWindow> m_owner;
};

// The framework's prompts for the counter window's fields.
QString rangePrompt(int min, int max);
QString unsignedPrompt();

} // namespace countertest

#endif
