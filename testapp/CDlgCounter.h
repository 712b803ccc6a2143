// CDlgCounter.h - the counter test window (dialog 130, "计数器测试").
//
// Sets up the sixteen counters of one card (count enable, input source,
// terminal value, output enable per counter; cascading of the pairs, the
// filter coefficient and latching for the whole block), starts and stops
// them, and reads the counts back once a second while they run.
//
// The window belongs to a card test window, which creates it from template
// 130 with itself as parent and shows it from its button 1073.  The window
// never opens or closes the card: its owner hands it the card handle with
// SetCard() and must call SetCard() again whenever that handle changes, in
// particular with nullptr before it closes the card.
#ifndef QDX_CDLGCOUNTER_H
#define QDX_CDLGCOUNTER_H

#include <cstdint>

#include "dialog/dlglayer.h"
#include "qdx5120.h"

class CDlgCounter : public QdxDialog {
public:
    static constexpr int kCounters = 16;
    static constexpr int kPairs = 8;
    static constexpr int kReadTimer = 0;       // the read-back timer
    static constexpr int kReadPeriodMs = 1000; // its period

    CDlgCounter();

    // The card the window works on from now on; nullptr for none.  A change
    // of card ends a running read-back, so that no call ever reaches a card
    // record that the owner has closed.  Settings, controls and the last
    // counts shown stay as they are; the next Start sends the settings to
    // the new card.  Library calls made without a card fail harmlessly (a
    // read-back then shows "QDX5120_CTRead error:-4" in the caption).
    void SetCard(CardHandle hCard);
    CardHandle card() const { return m_hCard; }

    void DoDataExchange(DataExchange &dx) override;
    bool PreTranslateMessage(const KeyMessage &key) override;
    bool OnInitDialog() override;
    void OnTimer(int id) override;

    // Handlers of the message map.
    void OnBnClickedStart();          // 1155 "启动"
    void OnBnClickedStop();           // 1074 "停止"
    void OnBnClickedAllCountEnable(); // 1168 "全部"
    void OnCbnSelchangeAllSource();   // 1166
    void OnBnClickedAllOutEnable();   // 1169
    void OnBnClickedAllCascade();     // 1170 "全部"
    void OnBnClickedPreset2s();       // 1171 "设置2秒脉冲"

    // Members bound to the controls by DoDataExchange.
    bool m_bCountEnable[kCounters];  // check boxes 1123 + i
    uint32_t m_nTerminal[kCounters]; // edits 1107 + i, 0..65535
    bool m_bOutEnable[kCounters];    // check boxes 1139 + i
    int m_nSource[kCounters];        // lists 1091 + i: 0 internal, 1 external

private:
    CardHandle m_hCard = nullptr;

public:
    bool m_bCascade[kPairs]; // check boxes 1156 + k: counters 2k, 2k+1 cascaded
    bool m_bLatchRead;       // check box 1164 "锁存后读取"
    uint32_t m_nAllTerminal; // edit 1167, copied to all terminal values by Enter
    uint8_t m_byFilter;      // edit 1165, filter coefficient
};

#endif
