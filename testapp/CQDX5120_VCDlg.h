// CQDX5120_VCDlg.h - the card test window (dialog 102): one card's inputs,
// outputs, identity and status.
//
// The launcher creates one window per card index (new, m_nCardNo, its
// callbacks set, then Create with itself as the owner); the window tells it
// what to log and that it closed through logLine and closed, and knows
// nothing of it otherwise.  The window opens its card during its
// initialisation, shows the base address, serial number and name, and polls
// the 32 inputs every 100 ms (timer 0).  The outputs are driven bit by bit
// (check boxes 1035-1066), as a hexadecimal word (combo box 1067) or as a
// walking one (button 1074, or on every polling tick with 1071 checked).  A
// failing library call of a running window puts its name and result into the
// caption.  Closing the window closes its card and hides it; shown again
// afterwards, the window opens its card again and refreshes itself as its
// initialisation does.  Esc and Enter only hide it.
//
// Enter in the serial-number edit (1068) or the name edit (1076) programs
// that text into the card's EEPROM.  The board's test log, data/<serial
// number>.txt beside the program, follows the serial number shown.  Check
// box 1078 runs the automatic loopback test: m_nAutoCount rounds on timer 1,
// each writing 0x55555555 or 0xAAAAAAAA and expecting the complement back.
#ifndef QDX_CQDX5120_VCDLG_H
#define QDX_CQDX5120_VCDLG_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CDlgCounter.h"
#include "dialog/dlglayer.h"
#include "qdx5120.h"
#include "station/loopback.h"
#include "station/records.h"
#include "station/testlog.h"

class CQDX5120_VCDlg : public QdxDialog {
public:
    static constexpr int kPollTimer = 0;        // the input polling tick
    static constexpr int kPollPeriodMs = 100;   // its period
    static constexpr int kAutoTestTimer = 1;    // a round of the automatic test
    static constexpr int kAutoTestPeriodMs = 1; // its period
    // While the automatic test runs, the window repaints at most 25 times a
    // second: a round every millisecond changes 32 output boxes, and
    // repainting them each time would cost more than the round itself.
    static constexpr int kRunRepaintMs = 40;

    CQDX5120_VCDlg();
    ~CQDX5120_VCDlg() override;

    void DoDataExchange(DataExchange &dx) override;
    bool OnInitDialog() override;
    // kPollTimer: the input polling tick; kAutoTestTimer: a round of the
    // automatic test.
    void OnTimer(int id) override;
    // Stops the timers, closes the card, calls closed (the launcher ends
    // the program when this was the last visible card window) and hides.
    void OnClose() override;
    // 0x0010: the About box; everything else as any dialog.
    void OnSysCommand(int command) override;

    void OnBnClickedReadAll();     // 1070
    void OnBnClickedTimedRead();   // 1069
    void OnCbnSelchangeSetAll();   // 1067, a list item picked
    void OnCbnEditchangeSetAll();  // 1067, text edited
    void OnBnClickedNextChannel(); // 1074
    void OnDoBit(int id);          // 1035-1066
    void OnBnClickedCounterTest(); // 1073
    void OnBnClickedClearError();  // 1075
    // 1078: starts a run of m_nAutoCount rounds on timer 1 (checked) or
    // stops it (unchecked); either way the input polling stops.
    void OnBnClickedAutoTest();
    // Enter in edit 1068 programs the serial number (and moves the test log
    // to it) - one that the card's reader would not give back whole is
    // prompted for instead - and Enter in 1076 the board name.  Each write is
    // read back; a failure shows in a message box.  Both consume the key.
    bool PreTranslateMessage(const KeyMessage &key) override;
    // Shown again after a close: opens the card again and refreshes what the
    // initialisation showed of it.
    void OnShowWindow(bool shown) override;
    // Replaces the test log with one for the serial number (none when
    // m_strSerialNo is empty): the file is named by m_serialBytes.  Its
    // failures go out through logLine, once per log.
    void RecreateTestLog();
    // Rounds left in the automatic test started last (0 before the first
    // start; a count of 0 or less stays as it was entered).
    int32_t AutoRemain() const;

    int m_hIcon;                  // application icon 128
    uint32_t m_nCardNo = 0;       // card index, edit 1001; set before Create
    CardHandle m_hCard = nullptr; // the open card, null while none
    // 1069 "定时读取", 1071 "定时下一通道输出1" and 1078 "自动测试" are read
    // and set as check boxes (isChecked, setChecked).
    uint32_t m_nWalkMask = 0;  // output word of the walking one
    CDlgCounter m_dlgCounter;  // the card's counter window; told of every change of m_hCard
    std::string m_strSerialNo; // edit 1068, UTF-8
    // The name of the board's test log: the serial number record as the card
    // holds it (IdentityRecord::LogName), or the number the operator last
    // programmed.
    std::string m_serialBytes;
    std::string m_strCardName; // edit 1076, UTF-8
    // The name record's text as the card holds it (GBK), or the name the
    // operator last programmed: the board's name in its records.
    std::string m_nameBytes;
    // The automatic test started last with 1078 (none before the first
    // start); it holds the count, the verdict and the log line.
    std::optional<station::LoopbackRun> m_autoRun;
    std::unique_ptr<station::TestLogFile> m_pLog; // the board's test log, or none
    // The records of the window's verdicts, beside the board logs; a lost
    // record goes out through logLine.
    station::RecordBook m_records{"QDX5120_VC"};
    int32_t m_nAutoCount = station::kDefaultRounds; // rounds of one automatic test (500), edit 1077

    // A line (UTF-8) for the launcher's log pane: a failure while the card
    // was opened, or a test log that cannot be kept.  Called from within
    // Create() too, so set it before.  Unset: the line is dropped.
    std::function<void(const std::string &line)> logLine;
    // The window was closed (its card already closed, the window still
    // visible).
    std::function<void()> closed;

private:
    // Hands `line` to logLine when that is set.
    void Log(const std::string &line) const;
    // Opens card m_nCardNo and shows its base address, serial number and
    // name, then starts the polling.  Reports a failure through logLine and
    // stops there; true when all of it succeeded.
    bool OpenCard();
    // One round of the automatic test (timer 1): the next pattern out, 1 ms,
    // the inputs must read its complement.
    void AutoTestRound();
    // Shows an output word written with result `result`: the output boxes
    // follow it, or a refused write goes into the caption.
    void ShowOutputWrite(uint32_t word, int result);
    // Makes `log` the board's test log, also for the verdict of a run.
    void SetTestLog(std::unique_ptr<station::TestLogFile> log);
    // Where the failures of a board's test log go: logLine.
    station::TestLogFile::ErrorReporter LogReporter();
    // The board as its records name it: the card, its serial number and name.
    station::RecordBoard RecordBoard() const;

    // Ends the automatic test's ticks and its repaint limit.
    void StopAutoTestTimer();

    bool m_bClosed = false; // closed through OnClose, not shown since
};

#endif
