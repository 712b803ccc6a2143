// The Win32 backend of the dialog layer: each QdxDialog is a system dialog
// made from its template (an in-memory DLGTEMPLATEEX, see dlgbuild.h) with
// CreateDialogIndirectParamW, hidden, when the object is constructed; the
// layer's own message loop runs the modal dialogs, with the key
// pre-translation and IsDialogMessageW for every dialog of the thread.
#include "dialog/dlglayer.h"
#include "dialog/win32_backend.h"

#include "dlgbuild.h"
#include "win32.h"

#include <commctrl.h>
#include <windowsx.h>
#include <richedit.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

using qdx::win32::narrow;
using qdx::win32::widen;
using qdx::win32::windowText;

namespace {

// Every dialog of the program, by its window.
std::map<HWND, QdxDialog *> &dialogs()
{
    static std::map<HWND, QdxDialog *> all;
    return all;
}

HINSTANCE moduleInstance() { return GetModuleHandleW(nullptr); }

// A library of the system's folder only: never a DLL of that name beside
// the program or in the current folder.
HMODULE loadSystemLibrary(const wchar_t *name)
{
    wchar_t folder[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return nullptr;
    return LoadLibraryW((std::wstring(folder) + L"\\" + name).c_str());
}

// Once for the whole program: the system's controls (of the version the
// program's manifest asks for) and the rich edit.
void loadControls()
{
    static const bool loaded = [] {
        INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        if (loadSystemLibrary(L"Msftedit.dll") == nullptr) {
            backendReportError("dialog layer: cannot load Msftedit.dll; rich edits are missing");
            return false;
        }
        return true;
    }();
    (void)loaded;
}

// A dialog for a template number that the resources do not have.
const DialogTemplate &emptyTemplate()
{
    static const DialogTemplate empty = [] {
        DialogTemplate t;
        t.rect = DlgRect{0, 0, 100, 40};
        t.style = StPopup | StCaption | StSysMenu | StModalFrame;
        t.fontFamily = "MS Shell Dlg";
        return t;
    }();
    return empty;
}

int &defaultIcon()
{
    static int icon = 0;
    return icon;
}

bool keyDown(int vkey) { return (GetKeyState(vkey) & 0x8000) != 0; }

} // namespace

// ---------------------------------------------------------------------------
// The window object

struct QdxDialog::Impl {
    QdxDialog *dlg = nullptr;
    HWND hwnd = nullptr;
    QdxDialog *owner = nullptr;
    const DialogTemplate *tpl = nullptr; // never null: the template or an empty one
    bool created = false;
    bool inModal = false;
    bool loopRunning = false;
    bool endPending = false;
    int result = 0;
    int defaultButtonId = 0;     // the template's DEFPUSHBUTTON, 0 for none
    HWND pendingFocus = nullptr; // the focus to give when the window is shown
    HWND savedFocus = nullptr;   // the focus the window had when it was deactivated
    int programChange = 0;       // above 0 while the program itself changes a control
    std::set<int> timers;
    std::set<int> sysCommands;
    std::vector<HWND> disabled; // windows held back by this dialog's modal run

    static INT_PTR CALLBACK proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT msg, WPARAM wParam, LPARAM lParam);
    void onCommand(int id, int code, HWND source);

    const ControlTemplate *controlTemplate(int id) const { return tpl->control(id); }
    HWND control(int id) const
    {
        if (hwnd == nullptr || id == kNoControlId || controlTemplate(id) == nullptr)
            return nullptr;
        return GetDlgItem(hwnd, id);
    }
    bool isKind(int id, std::initializer_list<ControlKind> kinds) const
    {
        const ControlTemplate *c = controlTemplate(id);
        if (c == nullptr)
            return false;
        for (ControlKind k : kinds) {
            if (c->kind == k)
                return true;
        }
        return false;
    }
    // The number of the control that `window` is or lies in; 0 for the
    // dialog itself or a window outside it.
    int controlIdOf(HWND window) const;
    void createControls();
    void place(HWND ownerWindow);
    void focusFirstTabStop();
    void giveFocus(HWND control);
    void showWindow(bool shown);
    bool routeKey(const MSG &msg);
    void click(int id);
    void holdBackOthers();
    void releaseOthers();
};

namespace {

// The layer's pre-translation of one message of the queue; true when the
// message has been handled (it is then neither translated nor dispatched).
bool preTranslate(MSG &msg)
{
    if (msg.hwnd == nullptr)
        return false;
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    auto it = dialogs().find(root);
    if (it == dialogs().end())
        return false;
    QdxDialog::Impl *impl = it->second->impl();
    if ((msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) && IsWindowEnabled(root)) {
        if (impl->routeKey(msg))
            return true;
    }
    return IsDialogMessageW(root, &msg) != FALSE;
}

// Handles one message; false on WM_QUIT (posted again for the loop outside).
bool pumpOne(bool wait)
{
    MSG msg;
    if (wait) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1)
            return false;
        if (got == 0) {
            PostQuitMessage(int(msg.wParam));
            return false;
        }
    } else {
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            return true;
        if (msg.message == WM_QUIT) {
            PostQuitMessage(int(msg.wParam));
            return false;
        }
    }
    if (!preTranslate(msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

} // namespace

INT_PTR CALLBACK QdxDialog::Impl::proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_INITDIALOG) {
        auto *impl = reinterpret_cast<Impl *>(lParam);
        impl->hwnd = hwnd;
        SetWindowLongPtrW(hwnd, DWLP_USER, LONG_PTR(impl));
        return FALSE; // the layer gives the focus itself (Create, DoModal)
    }
    auto *impl = reinterpret_cast<Impl *>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (impl == nullptr)
        return FALSE;
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        dialogs().erase(hwnd);
        impl->hwnd = nullptr;
        impl->timers.clear();
        return FALSE;
    }
    return impl->handle(msg, wParam, lParam);
}

INT_PTR QdxDialog::Impl::handle(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND:
        onCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
        return TRUE;
    case WM_TIMER: {
        const int id = int(wParam) - 1; // the system's timer numbers start at 1
        if (timers.count(id) != 0)
            dlg->OnTimer(id);
        return TRUE;
    }
    case WM_CLOSE:
        dlg->OnClose();
        return TRUE;
    case WM_SYSCOMMAND: {
        const int command = int(wParam & 0xFFF0);
        if (command == SC_CLOSE) {
            dlg->OnSysCommand(SC_CLOSE);
            return TRUE;
        }
        if (sysCommands.count(int(wParam)) != 0) {
            dlg->OnSysCommand(int(wParam));
            return TRUE;
        }
        return FALSE; // moving, the menu itself, ...: the system's
    }
    case WM_CONTEXTMENU:
        // A right click on the dialog's background opens the system menu.
        if (reinterpret_cast<HWND>(wParam) == hwnd && (tpl->style & StSysMenu)) {
            POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (at.x == -1 && at.y == -1) { // from the keyboard
                at = POINT{0, 0};
                ClientToScreen(hwnd, &at);
            }
            const int command = int(TrackPopupMenu(GetSystemMenu(hwnd, FALSE), TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x,
                                                   at.y, 0, hwnd, nullptr));
            if (command != 0)
                SendMessageW(hwnd, WM_SYSCOMMAND, WPARAM(command), 0);
            return TRUE;
        }
        return FALSE;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus != nullptr && IsChild(hwnd, focus))
                savedFocus = focus;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

void QdxDialog::Impl::onCommand(int id, int code, HWND source)
{
    if (source == nullptr) {
        // A menu or accelerator command, or the system's Enter/Esc for a
        // dialog without such a control.
        if (id == IDOK)
            dlg->OnOK();
        else if (id == IDCANCEL)
            dlg->OnCancel();
        return;
    }
    const ControlTemplate *c = controlTemplate(id);
    if (c == nullptr || programChange > 0)
        return;
    switch (c->kind) {
    case ControlKind::CheckBox:
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
        if (code == BN_CLICKED)
            dlg->dispatchClicked(id);
        break;
    case ControlKind::DropDownList:
    case ControlKind::DropDown:
        if (code == CBN_SELCHANGE) {
            // The system updates an edit field after this notification: the
            // handler sees the picked item's text there already.
            const LRESULT picked = SendMessageW(source, CB_GETCURSEL, 0, 0);
            if (c->kind == ControlKind::DropDown && picked != CB_ERR) {
                ++programChange;
                SendMessageW(source, CB_SETCURSEL, WPARAM(picked), 0);
                --programChange;
            }
            dlg->dispatchSelChange(id);
        } else if (code == CBN_EDITCHANGE)
            dlg->dispatchEditChange(id);
        break;
    default:
        break;
    }
}

int QdxDialog::Impl::controlIdOf(HWND window) const
{
    if (hwnd == nullptr)
        return 0;
    while (window != nullptr && window != hwnd) {
        HWND parent = GetParent(window);
        if (parent == hwnd) {
            const int id = GetDlgCtrlID(window);
            return id != kNoControlId && controlTemplate(id) != nullptr ? id : 0;
        }
        window = parent;
    }
    return 0;
}

void QdxDialog::Impl::createControls()
{
    ++programChange;
    for (const ControlTemplate &c : tpl->controls) {
        if (c.kind == ControlKind::DefPushButton && defaultButtonId == 0 && c.id != kNoControlId)
            defaultButtonId = c.id;
        HWND h = c.id != kNoControlId ? GetDlgItem(hwnd, c.id) : nullptr;
        if (h == nullptr)
            continue;
        switch (c.kind) {
        case ControlKind::RichEdit:
            SendMessageW(h, EM_SETTEXTMODE, TM_PLAINTEXT, 0);
            SendMessageW(h, EM_EXLIMITTEXT, 0, 0x7FFFFFFE); // a log pane has no 32K limit
            SetWindowTextW(h, widen(c.text).c_str());
            break;
        case ControlKind::DropDownList:
        case ControlKind::DropDown:
            for (const std::string &item : c.items)
                SendMessageW(h, CB_ADDSTRING, 0, LPARAM(widen(item).c_str()));
            SendMessageW(h, CB_SETCURSEL, WPARAM(-1), 0);
            if (c.kind == ControlKind::DropDown)
                SetWindowTextW(h, widen(c.text).c_str());
            break;
        default:
            break;
        }
    }
    --programChange;
}

void QdxDialog::Impl::place(HWND ownerWindow)
{
    if (hwnd == nullptr)
        return;
    POINT origin{0, 0};
    if (ownerWindow != nullptr)
        ClientToScreen(ownerWindow, &origin);
    const DlgRect offset = dlg->mapDialogRect(DlgRect{tpl->rect.x, tpl->rect.y, 0, 0});
    SetWindowPos(hwnd, nullptr, origin.x + offset.x, origin.y + offset.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void QdxDialog::Impl::giveFocus(HWND control)
{
    if (control == nullptr || hwnd == nullptr)
        return;
    if (!IsWindowVisible(hwnd)) {
        pendingFocus = control; // given when the window is shown
        return;
    }
    pendingFocus = nullptr;
    SendMessageW(hwnd, WM_NEXTDLGCTL, WPARAM(control), TRUE);
    const int id = controlIdOf(control);
    if (isKind(id, {ControlKind::Edit})) {
        SendMessageW(control, EM_SETSEL, 0, -1);
    } else if (isKind(id, {ControlKind::RichEdit})) {
        // The dialog manager selects an edit's whole text with the focus: a
        // log pane keeps its caret at the end instead.
        const int end = GetWindowTextLengthW(control);
        SendMessageW(control, EM_SETSEL, WPARAM(end), LPARAM(end));
    }
}

void QdxDialog::Impl::focusFirstTabStop()
{
    for (const ControlTemplate &c : tpl->controls) {
        HWND h = control(c.id);
        if (h == nullptr)
            continue;
        const LONG style = GetWindowLongW(h, GWL_STYLE);
        if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && IsWindowEnabled(h)) {
            giveFocus(h);
            return;
        }
    }
}

void QdxDialog::Impl::showWindow(bool shown)
{
    if (hwnd == nullptr)
        return;
    const bool was = IsWindowVisible(hwnd) != FALSE;
    ShowWindow(hwnd, shown ? SW_SHOW : SW_HIDE);
    if (shown && pendingFocus != nullptr)
        giveFocus(pendingFocus);
    if (was != shown)
        dlg->OnShowWindow(shown);
}

void QdxDialog::Impl::click(int id)
{
    HWND h = control(id);
    if (h != nullptr && hwnd != nullptr)
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(h));
}

bool QdxDialog::Impl::routeKey(const MSG &msg)
{
    KeyMessage key;
    key.vkey = int(msg.wParam);
    if (keyDown(VK_SHIFT))
        key.modifiers |= KeyShift;
    if (keyDown(VK_CONTROL))
        key.modifiers |= KeyControl;
    if (keyDown(VK_MENU) || (msg.message == WM_SYSKEYDOWN && (msg.lParam & (1 << 29))))
        key.modifiers |= KeyAlt;
    key.controlId = controlIdOf(msg.hwnd);
    if (dlg->PreTranslateMessage(key))
        return true;

    const bool plain = (key.modifiers & (KeyControl | KeyAlt)) == 0;
    if (!plain || (key.vkey != VK_ESCAPE && key.vkey != VK_RETURN)) {
        if (key.vkey == VK_RETURN && key.modifiers == KeyControl) {
            // Ctrl+Enter goes to the control itself, past the dialog's default.
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            return true;
        }
        return false;
    }
    HWND ctl = key.controlId != 0 ? control(key.controlId) : nullptr;
    if (ctl != nullptr && isKind(key.controlId, {ControlKind::DropDownList, ControlKind::DropDown}) &&
        SendMessageW(ctl, CB_GETDROPPEDSTATE, 0, 0) != 0)
        return false; // an open list takes Enter (pick) and Esc (close) itself
    if (key.vkey == VK_ESCAPE) {
        dlg->OnCancel();
        return true;
    }
    if (ctl != nullptr && isKind(key.controlId, {ControlKind::PushButton, ControlKind::DefPushButton})) {
        if (IsWindowEnabled(ctl))
            click(key.controlId);
        return true;
    }
    if (ctl != nullptr && isKind(key.controlId, {ControlKind::RichEdit})) {
        const unsigned s = controlTemplate(key.controlId)->style;
        const bool readOnly = (GetWindowLongW(ctl, GWL_STYLE) & ES_READONLY) != 0;
        if (!readOnly && (s & StMultiLine) && (s & StWantReturn))
            return false; // a line break
    }
    if (defaultButtonId != 0) {
        HWND def = control(defaultButtonId);
        if (def != nullptr && IsWindowEnabled(def))
            click(defaultButtonId);
    } else {
        dlg->OnOK();
    }
    return true;
}

namespace {

struct HoldBack {
    HWND dialog;
    std::vector<HWND> *held;
};

// Whether `window` is `dialog` or owned by it, directly or further down.
bool ownedBy(HWND window, HWND dialog)
{
    for (HWND w = window; w != nullptr; w = GetWindow(w, GW_OWNER)) {
        if (w == dialog)
            return true;
    }
    return false;
}

BOOL CALLBACK holdBackWindow(HWND window, LPARAM param)
{
    auto *h = reinterpret_cast<HoldBack *>(param);
    if (!ownedBy(window, h->dialog) && IsWindowVisible(window) && IsWindowEnabled(window)) {
        EnableWindow(window, FALSE);
        h->held->push_back(window);
    }
    return TRUE;
}

} // namespace

void QdxDialog::Impl::holdBackOthers()
{
    if (owner != nullptr) {
        HWND ownerWindow = owner->impl()->hwnd != nullptr ? GetAncestor(owner->impl()->hwnd, GA_ROOT) : nullptr;
        if (ownerWindow != nullptr && IsWindowEnabled(ownerWindow)) {
            EnableWindow(ownerWindow, FALSE);
            disabled.push_back(ownerWindow);
        }
        return;
    }
    // No owner: the whole application waits, except the windows this
    // dialog owns.
    HoldBack h{hwnd, &disabled};
    EnumThreadWindows(GetCurrentThreadId(), holdBackWindow, LPARAM(&h));
}

void QdxDialog::Impl::releaseOthers()
{
    for (HWND w : disabled) {
        if (IsWindow(w))
            EnableWindow(w, TRUE);
    }
    disabled.clear();
}

// ---------------------------------------------------------------------------
// Construction, creation and ending

QdxDialog::QdxDialog(int templateId, QdxDialog *owner)
{
    m_templateId = templateId;
    m_template = findDialogTemplate(templateId);
    m_impl = std::make_unique<Impl>();
    m_impl->dlg = this;
    m_impl->owner = owner;
    m_impl->tpl = m_template != nullptr ? m_template : &emptyTemplate();
    if (m_template == nullptr)
        backendReportError("dialog template " + std::to_string(templateId) + " not found");

    loadControls();
    const std::vector<uint32_t> data = qdx::win32::buildDialogTemplate(*m_impl->tpl);
    HWND ownerWindow = owner != nullptr ? owner->impl()->hwnd : nullptr;
    HWND hwnd = CreateDialogIndirectParamW(moduleInstance(), reinterpret_cast<LPCDLGTEMPLATEW>(data.data()),
                                           ownerWindow, Impl::proc, LPARAM(m_impl.get()));
    if (hwnd == nullptr) {
        backendReportError("dialog template " + std::to_string(templateId) + ": the window cannot be made (error " +
                           std::to_string(GetLastError()) + ")");
        return;
    }
    m_impl->hwnd = hwnd;
    dialogs()[hwnd] = this;
    m_impl->createControls();
    if (defaultIcon() != 0)
        setIcon(defaultIcon());
}

QdxDialog::~QdxDialog()
{
    if (m_impl == nullptr)
        return;
    m_impl->releaseOthers();
    if (HWND hwnd = m_impl->hwnd) {
        for (int id : m_impl->timers)
            ::KillTimer(hwnd, UINT_PTR(id) + 1);
        dialogs().erase(hwnd);
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        m_impl->hwnd = nullptr;
        DestroyWindow(hwnd);
    }
}

bool QdxDialog::Create(QdxDialog *owner)
{
    if (m_impl->created)
        return false;
    if (owner != nullptr && owner != m_impl->owner) {
        m_impl->owner = owner;
        if (m_impl->hwnd != nullptr)
            SetWindowLongPtrW(m_impl->hwnd, GWLP_HWNDPARENT, LONG_PTR(owner->impl()->hwnd));
    }
    m_impl->created = true;
    m_impl->place(m_impl->owner != nullptr ? m_impl->owner->impl()->hwnd : nullptr);
    if (OnInitDialog())
        m_impl->focusFirstTabStop();
    if (m_impl->tpl->style & StVisible)
        show();
    return true;
}

int QdxDialog::DoModal()
{
    Impl &d = *m_impl;
    d.created = true;
    d.inModal = true;
    d.endPending = false;
    d.result = 0;
    HWND ownerWindow = d.owner != nullptr ? d.owner->impl()->hwnd : nullptr;
    if (ownerWindow == nullptr) {
        HWND active = GetActiveWindow();
        if (active != d.hwnd)
            ownerWindow = active;
    }
    d.place(ownerWindow);
    if (OnInitDialog())
        d.focusFirstTabStop();
    if (!d.endPending && d.hwnd != nullptr) {
        d.holdBackOthers();
        d.loopRunning = true;
        d.showWindow(true);
        SetForegroundWindow(d.hwnd);
        HWND self = d.hwnd;
        while (IsWindow(self) && IsWindowVisible(self)) {
            if (!pumpOne(true))
                break;
        }
        d.loopRunning = false;
        d.releaseOthers();
        if (IsWindow(self) && IsWindowVisible(self))
            d.showWindow(false);
    }
    d.inModal = false;
    d.endPending = false;
    return d.result;
}

void QdxDialog::EndDialog(int result)
{
    m_impl->result = result;
    if (m_impl->inModal && !m_impl->loopRunning) {
        m_impl->endPending = true;
        return;
    }
    // The owner takes input again before the window goes, so that the
    // system activates it.
    if (m_impl->inModal)
        m_impl->releaseOthers();
    m_impl->showWindow(false);
    if (m_impl->hwnd != nullptr)
        PostMessageW(m_impl->hwnd, WM_NULL, 0, 0); // wakes the modal loop
}

bool QdxDialog::isCreated() const { return m_impl->created; }

QdxDialog *QdxDialog::owner() const { return m_impl->owner; }

// ---------------------------------------------------------------------------
// Timers

void QdxDialog::SetTimer(int id, int ms)
{
    if (m_impl->hwnd == nullptr)
        return;
    if (::SetTimer(m_impl->hwnd, UINT_PTR(id) + 1, UINT(ms < 1 ? 1 : ms), nullptr) != 0)
        m_impl->timers.insert(id);
}

void QdxDialog::KillTimer(int id)
{
    if (m_impl->timers.erase(id) != 0 && m_impl->hwnd != nullptr)
        ::KillTimer(m_impl->hwnd, UINT_PTR(id) + 1);
}

bool QdxDialog::isTimerActive(int id) const { return m_impl->timers.count(id) != 0; }

// ---------------------------------------------------------------------------
// Controls

bool QdxDialog::hasControl(int id) const { return m_impl->control(id) != nullptr; }

std::string QdxDialog::controlText(int id) const
{
    HWND h = m_impl->control(id);
    if (h == nullptr || m_impl->isKind(id, {ControlKind::Icon}))
        return {};
    return windowText(h);
}

void QdxDialog::setControlText(int id, const std::string &text)
{
    HWND h = m_impl->control(id);
    if (h == nullptr || m_impl->isKind(id, {ControlKind::Icon}))
        return;
    ++m_impl->programChange;
    if (m_impl->isKind(id, {ControlKind::DropDownList})) {
        int found = -1;
        const int n = comboItemCount(id);
        for (int i = 0; i < n && found < 0; ++i) {
            if (comboItemText(id, i) == text)
                found = i;
        }
        SendMessageW(h, CB_SETCURSEL, WPARAM(found), 0);
    } else {
        SetWindowTextW(h, widen(text).c_str());
    }
    --m_impl->programChange;
}

bool QdxDialog::isChecked(int id) const
{
    HWND h = m_impl->control(id);
    return h != nullptr && m_impl->isKind(id, {ControlKind::CheckBox}) &&
           SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void QdxDialog::setChecked(int id, bool checked)
{
    HWND h = m_impl->control(id);
    if (h == nullptr || !m_impl->isKind(id, {ControlKind::CheckBox}))
        return;
    ++m_impl->programChange;
    SendMessageW(h, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    --m_impl->programChange;
}

void QdxDialog::enableControl(int id, bool enable)
{
    if (HWND h = m_impl->control(id))
        EnableWindow(h, enable ? TRUE : FALSE);
}

bool QdxDialog::isControlEnabled(int id) const
{
    HWND h = m_impl->control(id);
    return h != nullptr && IsWindowEnabled(h);
}

void QdxDialog::showControl(int id, bool show)
{
    if (HWND h = m_impl->control(id))
        ShowWindow(h, show ? SW_SHOWNA : SW_HIDE);
}

bool QdxDialog::isControlVisible(int id) const
{
    HWND h = m_impl->control(id);
    return h != nullptr && (GetWindowLongW(h, GWL_STYLE) & WS_VISIBLE) != 0;
}

int QdxDialog::focusedControlId() const
{
    const Impl &d = *m_impl;
    if (d.hwnd == nullptr)
        return 0;
    HWND focus = GetFocus();
    if (focus != nullptr && IsChild(d.hwnd, focus))
        return d.controlIdOf(focus);
    if (d.pendingFocus != nullptr)
        return d.controlIdOf(d.pendingFocus);
    if (d.savedFocus != nullptr && IsWindow(d.savedFocus))
        return d.controlIdOf(d.savedFocus);
    return 0;
}

void QdxDialog::focusControl(int id)
{
    if (HWND h = m_impl->control(id)) {
        m_impl->savedFocus = h;
        m_impl->giveFocus(h);
    }
}

void QdxDialog::appendText(int id, const std::string &text)
{
    HWND h = m_impl->control(id);
    if (h == nullptr || !m_impl->isKind(id, {ControlKind::RichEdit, ControlKind::Edit}))
        return;
    ++m_impl->programChange;
    // Past the end is the end: the rich edit counts a line end as one
    // character, GetWindowTextLength as two.
    const int end = GetWindowTextLengthW(h);
    SendMessageW(h, EM_SETSEL, WPARAM(end), LPARAM(end));
    SendMessageW(h, EM_REPLACESEL, FALSE, LPARAM(widen(text).c_str()));
    SendMessageW(h, WM_VSCROLL, SB_BOTTOM, 0);
    --m_impl->programChange;
}

// The dialog manager groups controls by the template's GROUP style.
void QdxDialog::groupButtons(int, int) {}

int QdxDialog::comboItemCount(int id) const
{
    HWND h = m_impl->control(id);
    if (h == nullptr || !m_impl->isKind(id, {ControlKind::DropDownList, ControlKind::DropDown}))
        return 0;
    const LRESULT n = SendMessageW(h, CB_GETCOUNT, 0, 0);
    return n == CB_ERR ? 0 : int(n);
}

void QdxDialog::comboAddItem(int id, const std::string &text)
{
    HWND h = m_impl->control(id);
    if (h == nullptr || !m_impl->isKind(id, {ControlKind::DropDownList, ControlKind::DropDown}))
        return;
    ++m_impl->programChange;
    SendMessageW(h, CB_ADDSTRING, 0, LPARAM(widen(text).c_str()));
    --m_impl->programChange;
}

std::string QdxDialog::comboItemText(int id, int index) const
{
    HWND h = m_impl->control(id);
    if (h == nullptr || index < 0 || index >= comboItemCount(id))
        return {};
    const LRESULT length = SendMessageW(h, CB_GETLBTEXTLEN, WPARAM(index), 0);
    if (length == CB_ERR || length <= 0)
        return {};
    std::vector<wchar_t> buffer(std::size_t(length) + 1);
    const LRESULT got = SendMessageW(h, CB_GETLBTEXT, WPARAM(index), LPARAM(buffer.data()));
    return got == CB_ERR ? std::string() : narrow(buffer.data(), int(got));
}

int QdxDialog::comboSelection(int id) const
{
    HWND h = m_impl->control(id);
    if (h == nullptr || !m_impl->isKind(id, {ControlKind::DropDownList, ControlKind::DropDown}))
        return -1;
    const LRESULT index = SendMessageW(h, CB_GETCURSEL, 0, 0);
    return index == CB_ERR ? -1 : int(index);
}

void QdxDialog::setComboSelection(int id, int index)
{
    HWND h = m_impl->control(id);
    if (h == nullptr || !m_impl->isKind(id, {ControlKind::DropDownList, ControlKind::DropDown}))
        return;
    if (index < 0 || index >= comboItemCount(id))
        index = -1;
    ++m_impl->programChange;
    SendMessageW(h, CB_SETCURSEL, WPARAM(index), 0);
    --m_impl->programChange;
}

// ---------------------------------------------------------------------------
// Window

std::string QdxDialog::windowTitle() const { return windowText(m_impl->hwnd); }

void QdxDialog::setWindowTitle(const std::string &title)
{
    if (m_impl->hwnd != nullptr)
        SetWindowTextW(m_impl->hwnd, widen(title).c_str());
}

void QdxDialog::show()
{
    if (m_impl->created)
        m_impl->showWindow(true);
}

void QdxDialog::hide() { m_impl->showWindow(false); }

bool QdxDialog::isVisible() const { return m_impl->hwnd != nullptr && IsWindowVisible(m_impl->hwnd); }

void QdxDialog::activateWindow()
{
    if (m_impl->hwnd == nullptr)
        return;
    SetForegroundWindow(m_impl->hwnd);
    SetActiveWindow(m_impl->hwnd);
}

void QdxDialog::close() { OnClose(); }

DlgRect QdxDialog::windowRect() const
{
    RECT r{};
    if (m_impl->hwnd == nullptr || !GetWindowRect(m_impl->hwnd, &r))
        return {};
    return DlgRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void QdxDialog::moveWindow(int x, int y)
{
    if (m_impl->hwnd != nullptr)
        SetWindowPos(m_impl->hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void QdxDialog::moveToBottom()
{
    if (m_impl->hwnd != nullptr)
        SetWindowPos(m_impl->hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void QdxDialog::setIcon(int iconId)
{
    if (m_impl->hwnd == nullptr)
        return;
    const struct {
        WPARAM which;
        int width;
        int height;
    } sizes[] = {{ICON_BIG, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)},
                 {ICON_SMALL, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON)}};
    for (const auto &s : sizes) {
        // Shared: the system keeps one copy and frees it with the program.
        HANDLE icon = LoadImageW(moduleInstance(), MAKEINTRESOURCEW(iconId), IMAGE_ICON, s.width, s.height,
                                 LR_DEFAULTCOLOR | LR_SHARED);
        if (icon != nullptr)
            SendMessageW(m_impl->hwnd, WM_SETICON, s.which, LPARAM(icon));
    }
}

// The system paints a window when its queue is empty, once for all the
// changes since the last time.
void QdxDialog::setRepaintInterval(int) {}

// ---------------------------------------------------------------------------
// System menu

void QdxDialog::addSystemMenuSeparator()
{
    if (m_impl->hwnd == nullptr || !(m_impl->tpl->style & StSysMenu))
        return;
    if (HMENU menu = GetSystemMenu(m_impl->hwnd, FALSE))
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
}

void QdxDialog::addSystemMenuItem(int command, const std::string &text)
{
    if (m_impl->hwnd == nullptr || !(m_impl->tpl->style & StSysMenu))
        return;
    if (HMENU menu = GetSystemMenu(m_impl->hwnd, FALSE)) {
        if (AppendMenuW(menu, MF_STRING, UINT_PTR(command), widen(text).c_str()))
            m_impl->sysCommands.insert(command);
    }
}

// ---------------------------------------------------------------------------
// Dialog units: the system's own conversion, with the template's font.

DlgSize QdxDialog::baseUnits() const
{
    RECT r{0, 0, 4, 8};
    if (m_impl->hwnd == nullptr || !MapDialogRect(m_impl->hwnd, &r))
        return DlgSize{4, 8};
    return DlgSize{r.right, r.bottom};
}

DlgRect QdxDialog::mapDialogRect(const DlgRect &du) const
{
    const DlgSize base = baseUnits();
    return DlgRect{MulDiv(du.x, base.width, 4), MulDiv(du.y, base.height, 8), MulDiv(du.width, base.width, 4),
                   MulDiv(du.height, base.height, 8)};
}

// ---------------------------------------------------------------------------
// Message boxes

namespace {

// Gives the buttons of the message box that is coming up the texts of the
// string table.
HHOOK g_boxHook = nullptr;

LRESULT CALLBACK boxButtons(int code, WPARAM wParam, LPARAM lParam)
{
    HHOOK hook = g_boxHook;
    if (code == HCBT_ACTIVATE) {
        auto box = reinterpret_cast<HWND>(wParam);
        wchar_t cls[16] = {};
        GetClassNameW(box, cls, 16);
        if (std::wstring(cls) == L"#32770" && dialogs().count(box) == 0) {
            const struct {
                int button;
                int text;
            } buttons[] = {
                {IDOK, IDS_BUTTON_OK}, {IDCANCEL, IDS_BUTTON_CANCEL}, {IDYES, IDS_BUTTON_YES}, {IDNO, IDS_BUTTON_NO}};
            for (const auto &b : buttons) {
                const std::string text = loadString(b.text);
                if (HWND button = GetDlgItem(box, b.button); button != nullptr && !text.empty())
                    SetWindowTextW(button, widen(text).c_str());
            }
            UnhookWindowsHookEx(g_boxHook);
            g_boxHook = nullptr;
        }
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

} // namespace

int backendMessageBox(QdxDialog *owner, const std::string &text, const std::string &caption, int type)
{
    HWND ownerWindow = nullptr;
    if (owner != nullptr && owner->impl()->hwnd != nullptr)
        ownerWindow = GetAncestor(owner->impl()->hwnd, GA_ROOT);
    UINT style = UINT(type);
    if (ownerWindow == nullptr)
        style |= MB_TASKMODAL; // no owner: the whole application waits
    if (g_boxHook == nullptr)
        g_boxHook = SetWindowsHookExW(WH_CBT, boxButtons, nullptr, GetCurrentThreadId());
    const int result = MessageBoxW(ownerWindow, widen(text).c_str(), widen(caption).c_str(), style);
    if (g_boxHook != nullptr) {
        UnhookWindowsHookEx(g_boxHook);
        g_boxHook = nullptr;
    }
    return result;
}

void qdxSetRegistryKey(const std::string &) {}

// ---------------------------------------------------------------------------
// Resources: resources.txt is the program's RCDATA resource "QDX_RESOURCES".

bool backendResourceText(std::string *text, std::string *where)
{
    if (where != nullptr)
        *where = "the program's RCDATA resource QDX_RESOURCES";
    HRSRC found = FindResourceW(moduleInstance(), L"QDX_RESOURCES", MAKEINTRESOURCEW(10)); // RT_RCDATA
    if (found == nullptr)
        return false;
    HGLOBAL loaded = LoadResource(moduleInstance(), found);
    const void *data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr)
        return false;
    text->assign(static_cast<const char *>(data), SizeofResource(moduleInstance(), found));
    return true;
}

void backendReportError(const std::string &message)
{
    const std::string line = "QDX5120_VC: " + message + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    OutputDebugStringW(widen(line).c_str());
}

// ---------------------------------------------------------------------------
// The backend's own interface

namespace qdx::win32 {

void setDefaultIcon(int iconId) { defaultIcon() = iconId; }

void *windowHandle(const QdxDialog &dialog) { return dialog.impl()->hwnd; }

void *controlHandle(const QdxDialog &dialog, int id) { return dialog.impl()->control(id); }

QdxDialog *dialogOfWindow(void *hwnd)
{
    if (hwnd == nullptr)
        return nullptr;
    auto it = dialogs().find(GetAncestor(static_cast<HWND>(hwnd), GA_ROOT));
    return it == dialogs().end() ? nullptr : it->second;
}

bool pumpMessages()
{
    // Bounded: a timer that is always due keeps the queue from ever being
    // empty.
    MSG msg;
    for (int i = 0; i < 10000 && PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); ++i) {
        if (!pumpOne(false))
            return false;
    }
    return true;
}

bool pumpUntil(const std::function<bool()> &done, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (!pumpMessages())
            return done();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(left), QS_ALLINPUT);
    }
    return done();
}

} // namespace qdx::win32
