// The parts of QdxDialog that every backend shares: the framework's default
// hooks, the handlers per control number, the data exchange's entry and the
// message-box function with its hook.
#include "dialog/dlglayer.h"

#include <utility>

// ---------------------------------------------------------------------------
// Message boxes

namespace {

MessageBoxHook &messageBoxHook()
{
    static MessageBoxHook hook;
    return hook;
}

} // namespace

MessageBoxHook setMessageBoxHook(MessageBoxHook hook)
{
    MessageBoxHook previous = std::move(messageBoxHook());
    messageBoxHook() = std::move(hook);
    return previous;
}

int qdxMessageBox(QdxDialog *owner, const std::string &text, const std::string &caption, int type)
{
    const std::string title = caption.empty() ? loadString(IDS_APP_TITLE) : caption;
    if (messageBoxHook())
        return messageBoxHook()(text, title);
    if ((type & 0xF0) == 0) // no icon named: the standard one for the buttons
        type |= (type & 0x0F) == MB_YESNO ? MB_ICONQUESTION : MB_ICONWARNING;
    return backendMessageBox(owner, text, title, type);
}

// ---------------------------------------------------------------------------
// The framework's defaults

bool QdxDialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void QdxDialog::DoDataExchange(DataExchange &) {}

void QdxDialog::OnOK()
{
    if (UpdateData(true))
        EndDialog(IDOK);
}

void QdxDialog::OnCancel() { EndDialog(IDCANCEL); }
void QdxDialog::OnClose() { OnCancel(); }
void QdxDialog::OnTimer(int) {}
bool QdxDialog::PreTranslateMessage(const KeyMessage &) { return false; }

void QdxDialog::OnSysCommand(int command)
{
    if ((command & 0xFFF0) == SC_CLOSE)
        close();
}

void QdxDialog::OnShowWindow(bool) {}

bool QdxDialog::UpdateData(bool saveAndValidate)
{
    DataExchange dx(this, saveAndValidate);
    DoDataExchange(dx);
    return !dx.failed();
}

void QdxDialog::promptField(int id, const std::string &prompt)
{
    qdxMessageBox(this, prompt, {}, MB_OK | MB_ICONWARNING);
    focusControl(id);
}

// ---------------------------------------------------------------------------
// Handlers per control number

void QdxDialog::onClicked(int id, std::function<void()> handler) { m_clicked[id] = std::move(handler); }

void QdxDialog::onClickedRange(int first, int last, std::function<void(int)> handler)
{
    m_clickRanges.push_back({first, last, std::move(handler)});
}

void QdxDialog::onSelChange(int id, std::function<void()> handler) { m_selChange[id] = std::move(handler); }
void QdxDialog::onEditChange(int id, std::function<void()> handler) { m_editChange[id] = std::move(handler); }

void QdxDialog::dispatchClicked(int id)
{
    if (auto it = m_clicked.find(id); it != m_clicked.end()) {
        it->second();
        return;
    }
    for (const ClickRange &range : m_clickRanges) {
        if (id >= range.first && id <= range.last) {
            range.handler(id);
            return;
        }
    }
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
}

void QdxDialog::dispatchSelChange(int id)
{
    if (auto it = m_selChange.find(id); it != m_selChange.end())
        it->second();
}

void QdxDialog::dispatchEditChange(int id)
{
    if (auto it = m_editChange.find(id); it != m_editChange.end())
        it->second();
}
