/*
 * Keeps the counter settings in members that DoDataExchange ties to the controls, and the counts
 * only in the window. Start takes the controls into the members, sends them to the card and starts
 * a timer, whose ticks read the counts back until Stop, a failed read or a change of card. The
 * column handlers work the other way: they write the members and then show them, without touching
 * the card.
 */
#include "CDlgCounter.h"

#include <string>

#include "resource.h"
#include "textformat.h"

CDlgCounter::CDlgCounter() : QdxDialog(IDD_COUNTER_TEST)
{
    for (int i = 0; i < kCounters; ++i) {
        m_bCountEnable[i] = true;
        m_nTerminal[i] = 65535;
        m_bOutEnable[i] = true;
        m_nSource[i] = 0;
    }
    for (bool &cascade : m_bCascade)
        cascade = false;
    m_bLatchRead = true;
    m_nAllTerminal = 65535;
    m_byFilter = 0;

    onClicked(IDC_START, [this] { OnBnClickedStart(); });
    onClicked(IDC_STOP, [this] { OnBnClickedStop(); });
    onClicked(IDC_ALL_ENABLE, [this] { OnBnClickedAllCountEnable(); });
    onSelChange(IDC_ALL_SOURCE, [this] { OnCbnSelchangeAllSource(); });
    onClicked(IDC_ALL_OUTEN, [this] { OnBnClickedAllOutEnable(); });
    onClicked(IDC_ALL_CASCADE, [this] { OnBnClickedAllCascade(); });
    onClicked(IDC_PRESET_2S, [this] { OnBnClickedPreset2s(); });
}

void CDlgCounter::SetCard(CardHandle hCard)
{
    // The same handle given again leaves a running read-back alone.
    if (hCard != m_hCard)
        KillTimer(kReadTimer);
    m_hCard = hCard;
}

void CDlgCounter::DoDataExchange(DataExchange &dx)
{
    // Each column is addressed as first id + i, so its control ids must stay consecutive and in
    // counter order.
    for (int i = 0; i < kCounters; ++i) {
        dx.check(IDC_ENABLE_FIRST + i, m_bCountEnable[i]);
        dx.number(IDC_TERMINAL_FIRST + i, m_nTerminal[i], 0, 65535);
        dx.check(IDC_OUTEN_FIRST + i, m_bOutEnable[i]);
        dx.comboIndex(IDC_SOURCE_FIRST + i, m_nSource[i]);
    }
    for (int k = 0; k < kPairs; ++k)
        dx.check(IDC_CASCADE_FIRST + k, m_bCascade[k]);
    dx.check(IDC_LATCH, m_bLatchRead);
    dx.number(IDC_ALL_TERMINAL, m_nAllTerminal, 0, 65535);
    dx.number(IDC_FILTER, m_byFilter, 0, 255);
}

bool CDlgCounter::OnInitDialog()
{
    QdxDialog::OnInitDialog();
    // The card handle comes from the owner through SetCard().
    setComboSelection(IDC_ALL_SOURCE, 0);
    // The column controls are not in DoDataExchange, so they are set here by hand to agree with
    // the constructor's defaults.
    setChecked(IDC_ALL_ENABLE, true);
    setChecked(IDC_ALL_OUTEN, true);
    setChecked(IDC_ALL_CASCADE, false);
    return true;
}

void CDlgCounter::OnBnClickedStart()
{
    // A failed exchange ends Start here, before any card call, and a read-back already running
    // goes on.
    if (!UpdateData(true))
        return;

    QDX5120_CTUnlockAll(m_hCard);

    int32_t link[kPairs];
    for (int k = 0; k < kPairs; ++k)
        link[k] = m_bCascade[k] ? 1 : 0;
    QDX5120_CTSetLinkAll(m_hCard, link);

    QDX5120_CTSetFilterInx(m_hCard, m_byFilter);

    // The card call takes int32_t arrays, so the members are copied over; terminal values fit, as
    // the exchange limits them to 65535.
    int32_t enable[kCounters], source[kCounters], terminal[kCounters], outEnable[kCounters];
    for (int i = 0; i < kCounters; ++i) {
        enable[i] = m_bCountEnable[i] ? 1 : 0;
        source[i] = m_nSource[i];
        terminal[i] = int32_t(m_nTerminal[i]);
        outEnable[i] = m_bOutEnable[i] ? 1 : 0;
    }
    QDX5120_CTSetAll(m_hCard, enable, source, terminal, outEnable);

    SetTimer(kReadTimer, kReadPeriodMs);
}

void CDlgCounter::OnBnClickedStop()
{
    // Only the card gets the zeros: members and controls keep their settings for the next Start.
    const int32_t zeros[kCounters] = {};
    QDX5120_CTSetAll(m_hCard, zeros, nullptr, nullptr, zeros);
    enableControl(IDC_START, true);
    KillTimer(kReadTimer);
}

void CDlgCounter::OnTimer(int id)
{
    // Every timer of this window is the read-back.
    if (m_bLatchRead)
        QDX5120_CTLockAll(m_hCard);
    // With latching on, all sixteen reads fall between the lock and the unlock, so the counts
    // shown together belong to one moment.
    for (int i = 0; i < kCounters; ++i) {
        uint32_t value = 0;
        const int r = QDX5120_CTRead(m_hCard, uint32_t(i), &value);
        // The first failure ends the round: if counter 5 fails, 0 to 4 already show new counts and
        // 5 to 15 keep the old ones.
        if (r != 0) {
            // The latch stays; the next Start releases it.
            setWindowTitle(qdx::format("QDX5120_CTRead error:%d", r));
            KillTimer(kReadTimer);
            enableControl(IDC_START, true);
            return;
        }
        setControlText(IDC_COUNT_FIRST + i, std::to_string(value));
    }
    if (m_bLatchRead)
        QDX5120_CTUnlockAll(m_hCard);
    QdxDialog::OnTimer(id);
}

// The column controls set one column from the control's state and show all
// members again: a value typed elsewhere and not yet taken is replaced.

void CDlgCounter::OnBnClickedAllCountEnable()
{
    const bool on = isChecked(IDC_ALL_ENABLE);
    for (bool &b : m_bCountEnable)
        b = on;
    UpdateData(false);
}

void CDlgCounter::OnCbnSelchangeAllSource()
{
    // Without the list control the source falls back to 0, internal.
    const int source = hasControl(IDC_ALL_SOURCE) ? comboSelection(IDC_ALL_SOURCE) : 0;
    for (int &s : m_nSource)
        s = source;
    UpdateData(false);
}

void CDlgCounter::OnBnClickedAllOutEnable()
{
    const bool on = isChecked(IDC_ALL_OUTEN);
    for (bool &b : m_bOutEnable)
        b = on;
    UpdateData(false);
}

void CDlgCounter::OnBnClickedAllCascade()
{
    const bool on = isChecked(IDC_ALL_CASCADE);
    for (bool &b : m_bCascade)
        b = on;
    UpdateData(false);
}

void CDlgCounter::OnBnClickedPreset2s()
{
    // Pair 3, for example, sets counter 6 to 2000 and counter 7 to 1000 and cascades them.
    // Sources, enables and the filter stay as they are, and nothing reaches the card before Start.
    for (int k = 0; k < kPairs; ++k) {
        m_nTerminal[2 * k] = 2000;
        m_nTerminal[2 * k + 1] = 1000;
        m_bCascade[k] = true;
    }
    UpdateData(false);
}

bool CDlgCounter::PreTranslateMessage(const KeyMessage &key)
{
    // Enter in the common terminal value fills all sixteen terminal values;
    // the key is consumed either way, so it never presses Stop.
    const bool enter = key.vkey == VK_RETURN && !(key.modifiers & KeyAlt);
    if (!enter || focusedControlId() != IDC_ALL_TERMINAL)
        return QdxDialog::PreTranslateMessage(key);
    // Takes in every control, not just the common value, so other values typed but not yet taken
    // survive the redisplay below. If the exchange fails, no terminal value is overwritten.
    if (UpdateData(true)) {
        for (uint32_t &t : m_nTerminal)
            t = m_nAllTerminal;
        UpdateData(false);
    }
    return true;
}
