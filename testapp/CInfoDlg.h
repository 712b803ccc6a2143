// CInfoDlg.h - the card launcher (dialog 132), the program's main window.
//
// At start-up it lists the cards that the library finds, one identification
// line per card in its log pane (control 1156), opens card 0's test window
// and puts its windows where "config.txt" beside the program says.  The
// operator picks a card index in combo box 1157 and opens (or shows again)
// that card's test window with "打开" (1165).  It owns the card test windows
// and saves the window positions when it closes.
#ifndef QDX_CINFODLG_H
#define QDX_CINFODLG_H

#include <string>
#include <vector>

#include "dialog/dlglayer.h"
#include "textformat.h"

class CQDX5120_VCDlg;

class CInfoDlg : public QdxDialog {
public:
    CInfoDlg();
    ~CInfoDlg() override;

    void DoDataExchange(DataExchange &dx) override;
    bool OnInitDialog() override;
    // Saves the window positions, then ends the dialog (and with it the
    // program's modal run).
    void OnClose() override;

    void OnCbnSelchangeCardNo();
    void OnBnClickedOpen();

    // Appends one line, printf-formatted (UTF-8 text), and "\r\n" at the end
    // of the log pane, whatever the operator's caret or selection; scrolls to
    // it once the current event has been handled.  Dropped while the pane is
    // not yet bound (before the dialog's initialisation).
    void LogToInfoPane(const char *format, ...) QDX_PRINTF_FORMAT(2, 3);
    // The same for a ready line of text (UTF-8).
    void LogToInfoPane(const std::string &line);

    // On the closed callback of a card test window (its card already closed, still
    // visible): re-counts the visible card windows, makes the visible one
    // with the highest index m_pCurDlg, enables "打开" and returns true when
    // the closing window is the last visible one.
    bool OnCardDlgClosing();

    std::vector<CQDX5120_VCDlg *> m_cardDlgs; // per card index; null until first opened
    CQDX5120_VCDlg *m_pCurDlg = nullptr;      // the card window whose position is saved
    int m_nCardSel = 0;                       // selected item of 1157, -1 for none

private:
    void LoadWindowPositions();
    // True when `index` has an entry in m_cardDlgs.
    bool hasEntry(int index) const;
};

#endif
