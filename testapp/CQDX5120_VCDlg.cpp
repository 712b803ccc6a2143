#include "CQDX5120_VCDlg.h"

#include "CAboutDlg.h"
#include "gbk.h"
#include "resource.h"
#include "station/card_open.h"
#include "station/identity.h"
#include "station/loopback.h"
#include "textformat.h"

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// The text read as strtoul reads it with base 16, for a 32-bit unsigned
// long: leading white space, an optional sign, an optional "0x"/"0X", hex
// digits up to the first other character.  No digits: 0.  Beyond 32 bits:
// 0xFFFFFFFF (whatever the sign).  A minus sign negates modulo 2^32.
uint32_t parseHexWord(const std::string &text)
{
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && isHexDigit(text[i + 2]))
        i += 2;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < n && isHexDigit(text[i]); ++i) {
        value = value * 16 + uint64_t(hexValue(text[i]));
        if (value > UINT32_MAX) {
            overflow = true;
            value = UINT32_MAX;
        }
    }
    if (overflow)
        return UINT32_MAX;
    return negative ? uint32_t(0u - uint32_t(value)) : uint32_t(value);
}

} // namespace

CQDX5120_VCDlg::CQDX5120_VCDlg() : QdxDialog(IDD_CARD_TEST), m_hIcon(IDI_APP)
{
    onClicked(IDC_READ_ALL, [this] { OnBnClickedReadAll(); });
    onClicked(IDC_TIMED_READ, [this] { OnBnClickedTimedRead(); });
    onSelChange(IDC_SET_ALL, [this] { OnCbnSelchangeSetAll(); });
    onEditChange(IDC_SET_ALL, [this] { OnCbnEditchangeSetAll(); });
    onClicked(IDC_NEXT_CHANNEL, [this] { OnBnClickedNextChannel(); });
    onClickedRange(IDC_DO_FIRST, IDC_DO_LAST, [this](int id) { OnDoBit(id); });
    onClicked(IDC_COUNTER_TEST, [this] { OnBnClickedCounterTest(); });
    onClicked(IDC_CLEAR_ERROR, [this] { OnBnClickedClearError(); });
    onClicked(IDC_AUTO_TEST, [this] { OnBnClickedAutoTest(); });
    // A record that is lost is told in the pane, as a log that cannot be kept.
    m_records.SetErrorReporter([this](const std::string &line) { Log(line); });

    // The 64 bit boxes in two groups: the polling and the automatic test set
    // 32 boxes at a time.
    groupButtons(IDC_DI_FIRST, IDC_DI_FIRST + 31);
    groupButtons(IDC_DO_FIRST, IDC_DO_LAST);
}

void CQDX5120_VCDlg::Log(const std::string &line) const
{
    if (logLine)
        logLine(line);
}

CQDX5120_VCDlg::~CQDX5120_VCDlg()
{
    // The window owns its card; a window destroyed with the launcher has not
    // been closed.
    m_dlgCounter.SetCard(nullptr);
    if (m_hCard != nullptr)
        QDX5120_CloseDevice(m_hCard);
}

void CQDX5120_VCDlg::DoDataExchange(DataExchange &dx)
{
    dx.number(IDC_CARD_NO, m_nCardNo);
    dx.text(IDC_SERIAL_NO, m_strSerialNo);
    dx.text(IDC_CARD_NAME, m_strCardName);
    dx.number(IDC_AUTO_COUNT, m_nAutoCount);
}

bool CQDX5120_VCDlg::OnInitDialog()
{
    // 1. Members into the controls.
    QdxDialog::OnInitDialog();

    // 2. The About box in the system menu (nothing without a system menu).
    const std::string about = loadString(IDS_ABOUTBOX);
    if (!about.empty()) {
        addSystemMenuSeparator();
        addSystemMenuItem(IDM_ABOUTBOX, about);
    }

    // 3. The icon.
    setIcon(m_hIcon);

    // 4. Bit box texts DI0..DI31, DO0..DO31.
    for (int i = 0; i < 32; ++i) {
        setControlText(IDC_DI_FIRST + i, qdx::format("DI%i", i));
        setControlText(IDC_DO_FIRST + i, qdx::format("DO%i", i));
    }

    // 5. The output word shown; nothing is written.
    setControlText(IDC_SET_ALL, "00000000");

    // 6.-12. The card.
    if (!OpenCard())
        return true;

    // 13. The counter window, hidden until 1073 is clicked.  It has the
    // card from OpenCard().
    m_dlgCounter.Create(this);

    // 14. The dialog sets the focus.
    return true;
}

bool CQDX5120_VCDlg::OpenCard()
{
    // 6. Open the card.  A card that another program holds is not taken: the
    // pane says who holds it, in the bridge's line.
    const station::CardOpening opening = station::OpenCard(m_nCardNo);
    m_hCard = opening.handle;
    if (opening.problem == station::OpenProblem::HeldElsewhere)
        Log(opening.inUseLine.empty() ? station::OpenProblemText(m_nCardNo, opening) : opening.inUseLine);
    m_dlgCounter.SetCard(m_hCard);
    if (m_hCard == nullptr) {
        Log(qdx::format("CardNo:%d,QDX5120_OpenDevice error", int(m_nCardNo)));
        return false;
    }

    // 7. Base address.
    const int base = QDX5120_GetBaseAddr(m_hCard);
    if (base < 0) {
        Log(qdx::format("CardNo:%d,QDX5120_GetBaseAddr:%d", int(m_nCardNo), base));
        return false;
    }
    setControlText(IDC_BASE_ADDR, qdx::format("%X", unsigned(base)));

    // 8. Serial number: GBK bytes up to the first zero, at most 20.
    const station::IdentityRead serial = station::ReadSerialNumber(m_hCard);
    if (serial.ret != 0) {
        Log(qdx::format("CardNo:%d,QDX5120_ReadSerialNO,ret:%d, err:%d", int(m_nCardNo), serial.ret, serial.lastErr));
        return false;
    }
    m_strSerialNo = qdx::fromGbk(serial.bytes);

    // The whole record names the board's log: a record that the reader
    // stops at early (text programmed elsewhere) must not share its log with
    // every other board that reads alike.
    const station::IdentityRecord record = station::ReadSerialRecord(m_hCard);
    if (record.ret != 0) {
        Log(qdx::format("CardNo:%d,QDX5120_RomReadBytes,ret:%d, err:%d", int(m_nCardNo), record.ret, record.lastErr));
        return false;
    }
    m_serialBytes = record.LogName();

    // 9. The board's test log follows the serial number just read.
    RecreateTestLog();

    // 10. Name, the same way.
    const station::IdentityRead name = station::ReadName(m_hCard);
    if (name.ret != 0) {
        Log(qdx::format("CardNo:%d,QDX5120_ReadName,ret:%d, err:%d", int(m_nCardNo), name.ret, name.lastErr));
        return false;
    }
    m_strCardName = qdx::fromGbk(name.bytes);
    // The whole record for the records (a GBK name reads short); what
    // cannot be read leaves the name out of them.
    m_nameBytes = station::ReadNameRecord(m_hCard).Text();

    // 11. Serial number and name into their edits.
    UpdateData(false);

    // 12. Polling on.
    setChecked(IDC_TIMED_READ, true);
    OnBnClickedTimedRead();
    return true;
}

void CQDX5120_VCDlg::OnShowWindow(bool shown)
{
    QdxDialog::OnShowWindow(shown);
    if (!shown || !m_bClosed)
        return;
    // Shown again after a close: the card was closed with the window.  Open
    // it again and refresh what the initialisation showed of it.
    // A failed open then shows no trace of the old card and no polling.
    m_bClosed = false;
    if (const DialogTemplate *tpl = dialogTemplate())
        setWindowTitle(tpl->caption); // no error of the old opening over the card
    m_strSerialNo.clear();
    m_serialBytes.clear();
    m_strCardName.clear();
    m_nameBytes.clear();
    RecreateTestLog(); // the log follows the serial number; none until it is read
    setControlText(IDC_BASE_ADDR, std::string());
    setControlText(IDC_SERIAL_NO, std::string());
    setControlText(IDC_CARD_NAME, std::string());
    setChecked(IDC_TIMED_READ, false);
    if (OpenCard() && !m_dlgCounter.isCreated())
        m_dlgCounter.Create(this); // step 13, missed when the first opening failed
}

void CQDX5120_VCDlg::OnTimer(int id)
{
    switch (id) {
    case kPollTimer:
        if (isChecked(IDC_TIMED_READ)) {
            for (uint32_t bit = 0; bit < 32; ++bit) {
                const int r = QDX5120_DIBit(m_hCard, bit);
                if (r < 0) {
                    setWindowTitle(qdx::format("QDX5120_DIBit:%d", r));
                    KillTimer(kPollTimer);
                    setChecked(IDC_TIMED_READ, false);
                    return;
                }
                setChecked(IDC_DI_FIRST + int(bit), r != 0);
            }
            OnBnClickedReadAll();
        }
        if (isChecked(IDC_TIMED_WALK))
            OnBnClickedNextChannel();
        break;
    case kAutoTestTimer:
        AutoTestRound();
        break;
    default:
        break;
    }
}

void CQDX5120_VCDlg::OnBnClickedTimedRead()
{
    if (isChecked(IDC_TIMED_READ))
        SetTimer(kPollTimer, kPollPeriodMs);
    else
        KillTimer(kPollTimer);
}

void CQDX5120_VCDlg::OnBnClickedReadAll()
{
    // Cleared first: without a card the library delivers no word.
    uint32_t word = 0;
    QDX5120_DIAll(m_hCard, &word);
    setControlText(IDC_INPUT_WORD, qdx::format("%08X", word));
}

void CQDX5120_VCDlg::OnDoBit(int id)
{
    const uint32_t bit = uint32_t(id - IDC_DO_FIRST);
    const int32_t state = isChecked(id) ? 1 : 0;
    const int r = QDX5120_DOBit(m_hCard, bit, state);
    if (r < 0)
        setWindowTitle(qdx::format("QDX5120_DOBit:%d", r));
}

void CQDX5120_VCDlg::OnCbnEditchangeSetAll()
{
    const uint32_t word = parseHexWord(controlText(IDC_SET_ALL));
    ShowOutputWrite(word, QDX5120_DOAll(m_hCard, word));
}

void CQDX5120_VCDlg::ShowOutputWrite(uint32_t word, int result)
{
    if (result < 0) {
        setWindowTitle(qdx::format("QDX5120_DOAll:%d", result));
        return;
    }
    for (int i = 0; i < 32; ++i)
        setChecked(IDC_DO_FIRST + i, (word >> i) & 1u);
}

void CQDX5120_VCDlg::OnCbnSelchangeSetAll()
{
    const int index = comboSelection(IDC_SET_ALL);
    if (index >= 0)
        setComboSelection(IDC_SET_ALL, index); // its text into the edit field
    OnCbnEditchangeSetAll();
}

void CQDX5120_VCDlg::OnBnClickedNextChannel()
{
    m_nWalkMask = m_nWalkMask == 0 ? 1u : m_nWalkMask << 1;
    QDX5120_DOAll(m_hCard, m_nWalkMask);
    for (int i = 0; i < 32; ++i)
        setChecked(IDC_DO_FIRST + i, (m_nWalkMask >> i) & 1u);
    setControlText(IDC_SET_ALL, qdx::format("%08X", m_nWalkMask));
}

void CQDX5120_VCDlg::OnBnClickedClearError()
{
    QDX5120_ClearLastErr();
    setWindowTitle("QDX5120 Test");
}

void CQDX5120_VCDlg::OnBnClickedCounterTest()
{
    if (m_dlgCounter.isCreated()) {
        m_dlgCounter.show();
        m_dlgCounter.activateWindow();
    }
}

void CQDX5120_VCDlg::OnSysCommand(int command)
{
    if ((command & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this); // holds back this window only
        about.DoModal();
        return;
    }
    QdxDialog::OnSysCommand(command);
}

void CQDX5120_VCDlg::OnClose()
{
    KillTimer(kPollTimer);
    StopAutoTestTimer();
    m_dlgCounter.SetCard(nullptr); // ends its read-back before the record is freed
    QDX5120_CloseDevice(m_hCard);
    m_hCard = nullptr;
    m_bClosed = true;
    if (closed)
        closed();
    QdxDialog::OnClose();
}

void CQDX5120_VCDlg::RecreateTestLog()
{
    SetTestLog(m_strSerialNo.empty() ? nullptr : station::OpenBoardLog(m_serialBytes, LogReporter()));
}

void CQDX5120_VCDlg::SetTestLog(std::unique_ptr<station::TestLogFile> log)
{
    m_pLog = std::move(log);
    if (m_autoRun) {
        // A run logs into the board's log, and records the board, as they
        // are at the verdict.
        m_autoRun->SetLog(m_pLog.get());
        m_autoRun->SetRecords(&m_records, RecordBoard());
    }
}

station::RecordBoard CQDX5120_VCDlg::RecordBoard() const
{
    return station::RecordBoard{m_nCardNo, m_serialBytes, m_nameBytes};
}

station::TestLogFile::ErrorReporter CQDX5120_VCDlg::LogReporter()
{
    // A log that cannot be kept is told to the operator through logLine,
    // which the launcher shows in its pane (once per log object).
    return [this](const station::LogFailure &failure) { Log(failure.Line()); };
}

int32_t CQDX5120_VCDlg::AutoRemain() const { return m_autoRun ? m_autoRun->Remaining() : 0; }

bool CQDX5120_VCDlg::PreTranslateMessage(const KeyMessage &key)
{
    const bool enter = key.vkey == VK_RETURN && (key.modifiers & KeyAlt) == 0;
    if (!enter)
        return QdxDialog::PreTranslateMessage(key);

    switch (focusedControlId()) {
    case IDC_SERIAL_NO: {
        UpdateData(true); // 1068 and 1076 are taken even when 1077 is refused
        if (m_strSerialNo.empty())
            return true;
        // Only what the card's reader gives back whole: anything else is
        // prompted for before the card or the log is touched.
        const std::string typed = m_strSerialNo;
        if (station::CheckSerialNumber(typed) != station::IdentityProblem::None) {
            promptField(IDC_SERIAL_NO, loadString(IDS_PROMPT_SERIAL));
            return true;
        }
        // The log belongs to the new number, also when the write fails; a
        // failed write (refused, or read back otherwise) is logged there
        // before the box.
        // The record names the board by the number it held until the write
        // went through.
        const station::RecordBoard before = RecordBoard();
        m_serialBytes = typed;
        station::SerialNumberWrite w = station::ProgramSerialNumber(m_hCard, m_serialBytes, LogReporter(),
                                                                    station::kLogFolder, &m_records, before);
        SetTestLog(std::move(w.log));
        if (!w.result.ok())
            qdxMessageBox(this, w.result.message.c_str(), {}, MB_OK);
        return true;
    }
    case IDC_CARD_NAME: {
        UpdateData(true);
        const std::string name = qdx::toGbk(m_strCardName);
        const station::IdentityWrite w = station::WriteName(m_hCard, name, &m_records, RecordBoard());
        if (w.ok())
            m_nameBytes = name;
        else
            qdxMessageBox(this, w.message.c_str(), {}, MB_OK);
        return true;
    }
    default:
        return QdxDialog::PreTranslateMessage(key);
    }
}

void CQDX5120_VCDlg::OnBnClickedAutoTest()
{
    // A count that is no integer is prompted for; the run uses the old one.
    UpdateData(true);
    setChecked(IDC_TIMED_READ, false);
    KillTimer(kPollTimer);
    if (isChecked(IDC_AUTO_TEST)) {
        // 0 or less: armed, the run is over at once and the ticks do nothing.
        m_autoRun.emplace(m_hCard, m_nAutoCount, m_pLog.get());
        m_autoRun->SetRecords(&m_records, RecordBoard());
        SetTimer(kAutoTestTimer, kAutoTestPeriodMs);
        setRepaintInterval(kRunRepaintMs);
    } else {
        StopAutoTestTimer();
    }
}

void CQDX5120_VCDlg::StopAutoTestTimer()
{
    KillTimer(kAutoTestTimer);
    setRepaintInterval(0);
}

void CQDX5120_VCDlg::AutoTestRound()
{
    if (!m_autoRun || m_autoRun->Finished())
        return;

    // The combo box holds the last round's pattern; the patterns alternate.
    // The round writes the next one, settles 1 ms and reads the inputs back.
    // A verdict is in the log and the records before the operator sees it:
    // a program or station that stops while the failure box is up still
    // keeps the failed board, at the time of its failure.
    const std::string shown = controlText(IDC_SET_ALL);
    const station::Round round = m_autoRun->Step(shown);
    setControlText(IDC_SET_ALL, round.pattern);
    ShowOutputWrite(round.output, round.writeResult); // a refused write shows in the caption

    if (m_autoRun->Failure() != nullptr) {
        StopAutoTestTimer();
        m_autoRun->LogVerdict();
        qdxMessageBox(this, round.FailureText().c_str(), {}, MB_OK);
        OnBnClickedReadAll();
        setChecked(IDC_AUTO_TEST, false);
    }

    setWindowTitle(station::CountdownText(m_autoRun->Remaining()).c_str());

    if (m_autoRun->Passed()) {
        StopAutoTestTimer();
        m_autoRun->LogVerdict();
        qdxMessageBox(this, station::kDoneText, {}, MB_OK);
        setChecked(IDC_AUTO_TEST, false);
    }
}
