#include "CInfoDlg.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "CQDX5120_VCDlg.h"
#include "dialog/inifile.h"
#include "qdx5120.h"
#include "resource.h"
#include "station/bridge_diagnostics.h"
#include "station/folder.h"
#include "textformat.h"

namespace {

// The station's folder with a trailing '/', or "" when it cannot be found
// (the settings file is then taken from the current folder).
std::string GetModuleDir()
{
    std::string dir = station::StationFolder();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir;
}

std::string ConfigPath() { return GetModuleDir() + "config.txt"; }

// Writes value as "%d" text; a failed write is ignored.
void WriteIniInt(const char *section, const char *key, int value, const std::string &path)
{
    qdx::iniWriteString(path, section, key, std::to_string(value));
}

} // namespace

CInfoDlg::CInfoDlg() : QdxDialog(IDD_LAUNCHER)
{
    onSelChange(IDC_CARD_LIST, [this] { OnCbnSelchangeCardNo(); });
    onClicked(IDC_OPEN, [this] { OnBnClickedOpen(); });
}

CInfoDlg::~CInfoDlg()
{
    // The card windows go with the launcher, without their close handling.
    for (CQDX5120_VCDlg *dlg : m_cardDlgs)
        delete dlg;
}

void CInfoDlg::DoDataExchange(DataExchange &dx) { dx.comboIndex(IDC_CARD_LIST, m_nCardSel); }

bool CInfoDlg::OnInitDialog()
{
    QdxDialog::OnInitDialog();

    const unsigned n = unsigned(QDX5120_GetCardCount());
    for (unsigned i = 0; i < n; ++i) {
        // Adding to an empty list selects nothing: the selection is made below.
        comboAddItem(IDC_CARD_LIST, qdx::format("%u", i));

        uint32_t deviceId = 0;
        uint32_t subDeviceId = 0;
        const int r = QDX5120_GetDeviceInfo(i, &deviceId, &subDeviceId);
        if (r != 0) {
            // The item of this card stays, without an entry: it cannot be opened.
            LogToInfoPane("QDX5120_GetDeviceInfo error:%d", r);
            return true;
        }
        LogToInfoPane("Card NO:%d,Device ID:%X, Sub DeviceID:%X", int(i), deviceId, subDeviceId);
        m_cardDlgs.push_back(nullptr);
    }
    if (n == 0) {
        LogToInfoPane("No Card!");
        for (const std::string &line : station::BridgeDiagnostics()) // why, when the bridge knows
            LogToInfoPane(line);
        return true;
    }
    setComboSelection(IDC_CARD_LIST, 0);
    m_nCardSel = 0;
    OnBnClickedOpen();
    LoadWindowPositions();
    enableControl(IDC_OPEN, false);
    return true;
}

void CInfoDlg::LogToInfoPane(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = qdx::vformat(format, args);
    va_end(args);
    LogToInfoPane(text);
}

void CInfoDlg::LogToInfoPane(const std::string &line)
{
    // The pane takes lines from the dialog's initialisation on.
    if (!isCreated() || !hasControl(IDC_LOG_PANE))
        return;
    appendText(IDC_LOG_PANE, line + "\r\n");
}

bool CInfoDlg::hasEntry(int index) const { return index >= 0 && std::size_t(index) < m_cardDlgs.size(); }

void CInfoDlg::OnCbnSelchangeCardNo()
{
    UpdateData(true);
    if (!hasEntry(m_nCardSel)) {
        enableControl(IDC_OPEN, false); // a card whose identification failed
        return;
    }
    const CQDX5120_VCDlg *dlg = m_cardDlgs[std::size_t(m_nCardSel)];
    // A null entry is a card not opened yet, and a hidden window is one that was closed; both may
    // be opened.
    enableControl(IDC_OPEN, dlg == nullptr || !dlg->isVisible());
}

void CInfoDlg::OnBnClickedOpen()
{
    if (!hasEntry(m_nCardSel))
        return;
    CQDX5120_VCDlg *&dlg = m_cardDlgs[std::size_t(m_nCardSel)];
    if (dlg == nullptr) {
        dlg = new CQDX5120_VCDlg;
        dlg->m_nCardNo = uint32_t(m_nCardSel);
        // Before Create: the window logs while it opens its card.
        dlg->logLine = [this](const std::string &line) { LogToInfoPane(line); };
        dlg->closed = [this] {
            if (OnCardDlgClosing())
                close(); // saves the positions and ends the program
        };
        dlg->Create(this);
    }
    dlg->show();
    m_pCurDlg = dlg;
    enableControl(IDC_OPEN, false);
}

bool CInfoDlg::OnCardDlgClosing()
{
    int count = 0;
    for (CQDX5120_VCDlg *dlg : m_cardDlgs) {
        if (dlg != nullptr && dlg->isVisible()) {
            ++count;
            m_pCurDlg = dlg;
        }
    }
    enableControl(IDC_OPEN, true);
    // The closing window is still visible and counts itself: with two windows open the count is 2
    // and the program goes on, with one it is 1 and the launcher closes.
    return count < 2;
}

void CInfoDlg::LoadWindowPositions()
{
    const std::string path = ConfigPath();
    int left = qdx::iniReadInt(path, "infoDlg", "left", 0);
    int top = qdx::iniReadInt(path, "infoDlg", "top", 0);
    moveWindow(left, top);
    moveToBottom();

    left = qdx::iniReadInt(path, "_qdx5120testDlg", "left", 0);
    top = qdx::iniReadInt(path, "_qdx5120testDlg", "top", 0);
    if (!m_cardDlgs.empty() && m_cardDlgs[0] != nullptr) {
        m_cardDlgs[0]->moveWindow(left, top);
        m_cardDlgs[0]->moveToBottom();
    }
}

void CInfoDlg::OnClose()
{
    const std::string path = ConfigPath();
    const DlgRect mine = windowRect();
    WriteIniInt("infoDlg", "top", mine.y, path);
    WriteIniInt("infoDlg", "left", mine.x, path);
    if (m_pCurDlg != nullptr) {
        const DlgRect card = m_pCurDlg->windowRect();
        WriteIniInt("_qdx5120testDlg", "top", card.y, path);
        WriteIniInt("_qdx5120testDlg", "left", card.x, path);
    }
    QdxDialog::OnClose();
}
