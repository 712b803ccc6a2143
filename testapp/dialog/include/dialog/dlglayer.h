// dlglayer.h - the dialog layer of QDX5120_VC: numbered dialog templates
// turned into windows, with handlers per control number, data exchange,
// window timers, a system menu, Windows-style Enter/Esc handling and one
// message-box function that tests can answer.
//
// The layer's interface includes no toolkit header.  Every text that crosses
// it is UTF-8 in std::string (or const char *).  Behind it stands one backend,
// chosen at link time: the Qt backend (library qdx_dialog, src/qt/) or the
// Win32 backend (src/win32/, built on Windows only).  A backend defines the
// window object behind a dialog (QdxDialog::Impl) and every function marked
// [backend] below; everything marked [shared] is defined once, in the shared
// sources that each backend compiles in:
//
//   src/dialog.cpp       QdxDialog's hooks and handlers, UpdateData,
//                        promptField, qdxMessageBox, the message-box hook
//   src/exchange.cpp     DataExchange
//   src/dlgtemplate.cpp  the template parser and the resource set
//   src/inifile.cpp      the INI file
//
// Functions defined inline here are [shared] as well.  Tests that need the
// Qt widgets reach them through the Qt backend's own header
// (dialog/qt_backend.h).
//
// A backend source that includes <windows.h> defines NOMINMAX.  The
// constants below that Windows also defines (IDOK, MB_OK, VK_RETURN, ...)
// have Windows' values and give way to its macros when those come first.
//
// ---------------------------------------------------------------------------
// Writing a dialog class
// ---------------------------------------------------------------------------
//
//   class CCardDlg : public QdxDialog {
//   public:
//       CCardDlg() : QdxDialog(102)              // template number
//       {
//           // Handlers per control number, typically in the constructor.
//           onClicked(1070, [this] { OnBnClickedReadAll(); });
//           onClickedRange(1035, 1066, [this](int id) { OnDoBit(id); });
//           onSelChange(1067, [this] { OnCbnSelchangeSetAll(); });
//           onEditChange(1067, [this] { OnCbnEditchangeSetAll(); });
//       }
//
//       void DoDataExchange(DataExchange &dx) override
//       {
//           dx.number(1001, m_nCardNo);          // uint32_t, unsigned decimal
//           dx.check(1069, m_bTimedRead);        // bool
//           dx.text(1068, m_strSerialNo);        // std::string, UTF-8
//           dx.number(1077, m_nAutoCount);       // int32_t, signed decimal
//       }
//
//       bool OnInitDialog() override
//       {
//           QdxDialog::OnInitDialog();           // members into the controls
//           SetTimer(0, 100);                    // OnTimer(0) every 100 ms
//           return true;                         // focus to the first tab stop
//       }
//
//       void OnTimer(int id) override { ... }
//   };
//
//   auto *dlg = new CCardDlg;  dlg->Create(launcher);   // modeless
//   CAboutDlg about;  about.DoModal();                  // modal
//
// The controls of a template exist from construction on: every control
// function below works at once, before Create() or DoModal().  The window
// itself appears only through Create() or DoModal(); show() on a dialog that
// neither has run does nothing.
//
// Controls by kind (what the text functions mean for each):
//   EDIT, RICHEDIT    the text; a RICHEDIT holds plain text
//   LTEXT, RTEXT      the static text      ICON      a picture, no text
//   GROUPBOX          its title, drawn behind the controls in it
//   CHECKBOX          its caption; the check state through isChecked()
//   PUSHBUTTON, DEFPUSHBUTTON  the caption
//   DROPDOWNLIST      the selected item's text; the list through combo*()
//   DROPDOWN          the text of its edit field; the list through combo*()
// An EDIT or DROPDOWN without the AUTOHSCROLL style takes no more text than
// its width shows.
//
// Keyboard (a key-down aimed at the dialog or at any of its controls):
//   1. PreTranslateMessage(key) sees it first; returning true consumes it.
//   2. Esc runs OnCancel().
//   3. Enter (Return or the keypad's Enter) on a push button clicks that
//      button; in a MULTILINE WANTRETURN rich edit that is not read-only it
//      goes to the edit (a line break); anywhere else it clicks the
//      template's default push button (nothing when that button is
//      disabled) or, without one, runs OnOK().  Ctrl+Enter reaches the
//      control (a line break in a multi-line edit).
//   4. Alt+Space opens the system menu, Alt+F4 closes the window (OnClose).
// Clicking a push button numbered IDOK or IDCANCEL that has no handler of its
// own runs OnOK() or OnCancel().
//
// Message boxes: every box and every refused-field prompt goes through
// qdxMessageBox().  A test answers them without a modal loop:
//
//   std::vector<std::string> shown;
//   ScopedMessageBoxHook hook([&](const std::string &text, const std::string &) {
//       shown.push_back(text);
//       return IDOK;
//   });
//
// The Qt backend's tests run with QT_QPA_PLATFORM=offscreen, set before
// QApplication exists.
#ifndef QDX_DLGLAYER_H
#define QDX_DLGLAYER_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dialog/dlgtemplate.h"

class QdxDialog;

// Results of dialogs and message boxes.
#ifndef IDOK
constexpr int IDOK = 1;
#endif
#ifndef IDCANCEL
constexpr int IDCANCEL = 2;
#endif
#ifndef IDYES
constexpr int IDYES = 6;
#endif
#ifndef IDNO
constexpr int IDNO = 7;
#endif

// Buttons and icon of a message box (one of each may be or-ed together).
#ifndef MB_OK
constexpr int MB_OK = 0x00;
#endif
#ifndef MB_OKCANCEL
constexpr int MB_OKCANCEL = 0x01;
#endif
#ifndef MB_YESNO
constexpr int MB_YESNO = 0x04;
#endif
#ifndef MB_ICONERROR
constexpr int MB_ICONERROR = 0x10;
#endif
#ifndef MB_ICONQUESTION
constexpr int MB_ICONQUESTION = 0x20;
#endif
#ifndef MB_ICONWARNING
constexpr int MB_ICONWARNING = 0x30;
#endif
#ifndef MB_ICONINFORMATION
constexpr int MB_ICONINFORMATION = 0x40;
#endif

// System menu command that closes the window (the menu's "关闭").
#ifndef SC_CLOSE
constexpr int SC_CLOSE = 0xF060;
#endif

// Virtual-key codes of KeyMessage::vkey, numbered as Windows numbers them.
// Letters are their upper-case ASCII code ('A' 0x41 ...), the digits of the
// main keyboard theirs ('0' 0x30 ...).  A key with no code here is 0.
#ifndef VK_BACK
constexpr int VK_BACK = 0x08;
#endif
#ifndef VK_TAB
constexpr int VK_TAB = 0x09;
#endif
#ifndef VK_RETURN
constexpr int VK_RETURN = 0x0D; // Return and the keypad's Enter
#endif
#ifndef VK_SHIFT
constexpr int VK_SHIFT = 0x10;
#endif
#ifndef VK_CONTROL
constexpr int VK_CONTROL = 0x11;
#endif
#ifndef VK_MENU
constexpr int VK_MENU = 0x12; // Alt
#endif
#ifndef VK_ESCAPE
constexpr int VK_ESCAPE = 0x1B;
#endif
#ifndef VK_SPACE
constexpr int VK_SPACE = 0x20;
#endif
#ifndef VK_PRIOR
constexpr int VK_PRIOR = 0x21; // Page Up
#endif
#ifndef VK_NEXT
constexpr int VK_NEXT = 0x22; // Page Down
#endif
#ifndef VK_END
constexpr int VK_END = 0x23;
#endif
#ifndef VK_HOME
constexpr int VK_HOME = 0x24;
#endif
#ifndef VK_LEFT
constexpr int VK_LEFT = 0x25;
#endif
#ifndef VK_UP
constexpr int VK_UP = 0x26;
#endif
#ifndef VK_RIGHT
constexpr int VK_RIGHT = 0x27;
#endif
#ifndef VK_DOWN
constexpr int VK_DOWN = 0x28;
#endif
#ifndef VK_INSERT
constexpr int VK_INSERT = 0x2D;
#endif
#ifndef VK_DELETE
constexpr int VK_DELETE = 0x2E;
#endif
#ifndef VK_F1
constexpr int VK_F1 = 0x70; // F1..F24 are 0x70..0x87
#endif
#ifndef VK_F4
constexpr int VK_F4 = 0x73;
#endif

// String table numbers of the layer's own texts (res/resources.txt).
constexpr int IDS_APP_TITLE = 0xF000;    // "QDX5120_VC", caption of message boxes
constexpr int IDS_PROMPT_INT = 0xF001;   // "请输入一个整数。"
constexpr int IDS_PROMPT_UINT = 0xF002;  // a non-negative integer is wanted
constexpr int IDS_PROMPT_RANGE = 0xF003; // "... %1 和 %2 ..." range prompt
constexpr int IDS_MENU_CLOSE = 0xF010;   // system menu entry of SC_CLOSE
constexpr int IDS_BUTTON_OK = 0xF020;    // message box buttons
constexpr int IDS_BUTTON_CANCEL = 0xF021;
constexpr int IDS_BUTTON_YES = 0xF022;
constexpr int IDS_BUTTON_NO = 0xF023;

// Modifier keys held with a key (KeyMessage::modifiers).
enum KeyModifier : unsigned {
    KeyShift = 1u << 0,
    KeyControl = 1u << 1,
    KeyAlt = 1u << 2,
};

// A key-down as PreTranslateMessage() sees it.
struct KeyMessage {
    int vkey = 0;           // virtual-key code (VK_*, letters and digits as ASCII)
    unsigned modifiers = 0; // KeyModifier bits held at the time
    int controlId = 0;      // number of the control it is aimed at; 0 for the dialog itself
};

// [shared] Shows a modal message box with `text`, the caption (the
// program's title "QDX5120_VC" when empty) and the buttons and icon of
// `type` (no icon named: the warning icon, or the question icon on a yes/no
// box); returns the button pressed: IDOK, IDCANCEL, IDYES or IDNO (Esc gives
// IDCANCEL, or IDOK on a box with only OK, IDNO on a yes/no box).  The box is
// modal to the window of `owner` only: that window takes no input until the
// box is dismissed, while every other window keeps working.  Without an
// owner the whole application waits.  Timers keep running meanwhile.
// While a hook is installed, the hook gets the text and the caption instead
// and its result is returned at once; nothing is shown.  Without a hook it
// calls backendMessageBox() with the caption and the icon settled.
int qdxMessageBox(QdxDialog *owner, const std::string &text, const std::string &caption = {}, int type = MB_OK);

// [backend] The box itself, as qdxMessageBox() describes it: `caption` is
// never empty and `type` always names an icon.  The buttons are the string
// table's IDS_BUTTON_* texts.
int backendMessageBox(QdxDialog *owner, const std::string &text, const std::string &caption, int type);

using MessageBoxHook = std::function<int(const std::string &text, const std::string &caption)>;

// [shared] Installs `hook` (an empty one removes it) and returns the previous
// hook.
MessageBoxHook setMessageBoxHook(MessageBoxHook hook);

// Installs a hook for the lifetime of the object; restores the previous one.
class ScopedMessageBoxHook {
public:
    explicit ScopedMessageBoxHook(MessageBoxHook hook) : m_previous(setMessageBoxHook(std::move(hook))) {}
    ~ScopedMessageBoxHook() { setMessageBoxHook(std::move(m_previous)); }
    ScopedMessageBoxHook(const ScopedMessageBoxHook &) = delete;
    ScopedMessageBoxHook &operator=(const ScopedMessageBoxHook &) = delete;

private:
    MessageBoxHook m_previous;
};

// [backend] Names the place where the framework would keep the program's
// own settings (the company part of it).  The Qt backend makes it the
// application's organization name; a backend without such a place ignores it.
void qdxSetRegistryKey(const std::string &company);

// [shared] The transfer between a dialog's members and its controls, handed
// to DoDataExchange().  With saving() (UpdateData(true)) each call reads its
// control into the member; otherwise it writes the member into the control.
// It works through QdxDialog's control functions only.
//
// Reading stops at the first refused field: the fields before it are taken,
// its member keeps its value, its prompt is shown through promptField() (a
// box, then the focus on its control with an edit's text selected), every
// later call does nothing and UpdateData() returns false.  Numbers are
// decimal digits with blanks (spaces, tabs) allowed before and after, and
// nothing else.
class DataExchange {
public:
    DataExchange(QdxDialog *dialog, bool saving) : m_dialog(dialog), m_saving(saving) {}

    bool saving() const { return m_saving; }
    bool failed() const { return m_failed; }

    // Check box state.
    void check(int id, bool &member);
    // Index of the selected combo box item; -1 for none.  Writing an index
    // outside the list selects nothing.
    void comboIndex(int id, int &member);
    // Text of an edit (or of an editable combo box), UTF-8.
    void text(int id, std::string &member);
    // Signed decimal, optional sign; refused with "请输入一个整数。" (also
    // beyond the 32-bit range).
    void number(int id, int32_t &member);
    // Unsigned decimal (an optional "+"), accepted within min..max.  A field
    // with a range (min above 0 or max below UINT32_MAX) refuses anything
    // else with the range prompt naming min and max; without one, text that
    // is no unsigned 32-bit number gets the unsigned prompt.
    void number(int id, uint32_t &member, uint32_t min = 0, uint32_t max = UINT32_MAX);
    // Unsigned decimal for a byte: anything above 255 or outside min..max is
    // refused with the range prompt.
    void number(int id, uint8_t &member, uint8_t min = 0, uint8_t max = 255);

private:
    bool readUnsigned(int id, uint64_t limit, uint32_t min, uint32_t max, uint32_t *value);
    template <class T>
    void unsignedNumber(int id, T &member, T min, T max);
    void refuse(int id, const std::string &prompt);

    QdxDialog *m_dialog;
    bool m_saving;
    bool m_failed = false;
};

// A dialog built from a numbered template of res/resources.txt.
//
// The object is the program's side of one window; the window itself is the
// backend's (Impl).  Destroy a dialog before the dialog that owns it (a
// member object or a heap object that its owner deletes in its destructor
// does so).
class QdxDialog {
public:
    // The backend's window object, defined in the backend's sources.
    struct Impl;

    // [backend] Builds the window's controls from template `templateId`:
    // font, client size, caption, system menu, and every control with its
    // number, text, place and styles.  A missing template gives an empty
    // dialog (and a diagnostic).  `owner` is the owner; Create() may set it.
    // The backend initialises m_templateId and m_template
    // (findDialogTemplate(templateId)) and m_impl.
    explicit QdxDialog(int templateId, QdxDialog *owner = nullptr);
    // [backend]
    virtual ~QdxDialog();

    QdxDialog(const QdxDialog &) = delete;
    QdxDialog &operator=(const QdxDialog &) = delete;

    int templateId() const { return m_templateId; }
    // The template the window was built from, or nullptr.
    const DialogTemplate *dialogTemplate() const { return m_template; }
    // The backend's window object (for the backend's own headers).
    Impl *impl() const { return m_impl.get(); }

    // --- Creation and ending [backend] ------------------------------------

    // Modeless: makes `owner` (when not null) the owner, places the window at
    // the template's position relative to the owner's client area, runs
    // OnInitDialog() and shows the window when the template has the VISIBLE
    // style.  Returns false when the dialog was already created.
    // The window stays above its owner's.  Deleting the dialog is safe at
    // any time (its window goes with it).
    bool Create(QdxDialog *owner = nullptr);

    // Modal: places the window as Create() does (relative to the owner, or to
    // the active window when there is none), runs OnInitDialog() and then the
    // modal loop; returns the result given to EndDialog().  The window is
    // hidden afterwards.  Only the owner's window takes no input meanwhile;
    // without an owner the whole application waits.
    int DoModal();

    // Ends the modal run with `result`, or hides a modeless window.  Called
    // from OnInitDialog() it ends a modal run before the loop starts.  Hiding
    // a modal dialog by other means also ends its run.
    void EndDialog(int result);

    // True from Create() or DoModal() on.
    bool isCreated() const;

    // The owner given to the constructor, Create() or DoModal(), or nullptr.
    QdxDialog *owner() const;

    // --- Hooks (the framework's defaults described) [shared] ----------------

    // Transfers the members into the controls (UpdateData(false)); returns
    // true, which puts the focus on the first control with the TABSTOP style.
    virtual bool OnInitDialog();
    // Member <-> control transfer, see DataExchange.  Default: nothing.
    virtual void DoDataExchange(DataExchange &dx);
    // UpdateData(true); when that succeeds, EndDialog(IDOK).
    virtual void OnOK();
    // EndDialog(IDCANCEL).
    virtual void OnCancel();
    // The close box, Alt+F4, the system menu's close or close(): OnCancel().
    virtual void OnClose();
    // Timer `id` of SetTimer() has elapsed.  Default: nothing.
    virtual void OnTimer(int id);
    // Every key-down aimed at the dialog or its controls, before anything
    // else; return true to consume it.  Default: false.
    virtual bool PreTranslateMessage(const KeyMessage &key);
    // A system menu command: SC_CLOSE closes the window (close()); the
    // default ignores every other command.
    virtual void OnSysCommand(int command);
    // The program showed the window (true: show(), or Create() showing a
    // VISIBLE template, or the modal run) or hid it (false: hide(),
    // EndDialog()).  Not called when the window system alone shows it again
    // (a minimised window restored).  Called after the change.  Default:
    // nothing.
    virtual void OnShowWindow(bool shown);

    // --- Data exchange [shared] ---------------------------------------------

    // Runs DoDataExchange(); true unless a field was refused (saving only).
    bool UpdateData(bool saveAndValidate = true);

    // --- Handlers per control number [shared] -------------------------------
    // The backend calls the handlers through dispatchClicked(),
    // dispatchSelChange() and dispatchEditChange().

    // A button or check box was clicked (by mouse, Space, Enter or a click
    // sent by the program).  A check box has already toggled itself.
    // setChecked() does not count.
    void onClicked(int id, std::function<void()> handler);
    // Clicked, for every control numbered first..last; gets the number.
    void onClickedRange(int first, int last, std::function<void(int id)> handler);
    // The user picked a combo box item (list or arrow keys); the combo box
    // already shows it.  setComboSelection() and setControlText() do not
    // count.
    void onSelChange(int id, std::function<void()> handler);
    // The user changed the text of an editable combo box (each keystroke).
    // Text set by the program does not count.
    void onEditChange(int id, std::function<void()> handler);

    // --- Timers [backend] -----------------------------------------------------

    // Starts timer `id` of this window (OnTimer(id) every `ms` milliseconds,
    // at least 1, as precisely as the window system allows); setting a
    // running timer again restarts its period.  Timers run on the window's
    // thread, also while a box or a modal dialog is up.
    void SetTimer(int id, int ms);
    void KillTimer(int id);
    bool isTimerActive(int id) const;

    // --- Controls [backend] -----------------------------------------------------
    // A number without a control (or a control of another kind) makes the
    // setters do nothing and the getters give "", false, 0 or -1.

    bool hasControl(int id) const;
    // Text of an edit, rich edit, combo box (see the kinds above), button,
    // check box, static text or group box.  setControlText() on a
    // DROPDOWNLIST selects the item of that text (none when there is none).
    std::string controlText(int id) const;
    void setControlText(int id, const std::string &text);
    bool isChecked(int id) const;
    void setChecked(int id, bool checked);
    void enableControl(int id, bool enable);
    bool isControlEnabled(int id) const;
    // Shows or hides the control itself (whether the window is shown or not).
    void showControl(int id, bool show);
    bool isControlVisible(int id) const;
    // Number of the control that has (or gets, when the window is activated)
    // the keyboard focus; 0 when none.
    int focusedControlId() const;
    // Gives control `id` the keyboard focus (or makes it the control that
    // gets it when the window is activated); a single-line edit's text is
    // selected.
    void focusControl(int id);
    // [shared] Refuses the text of control `id` as the data exchange refuses
    // a field: `prompt` in a message box with the warning icon, then
    // focusControl(id).
    void promptField(int id, const std::string &prompt);
    // Appends `text` at the end of a rich edit (or edit) without an undo
    // step, whatever the operator's caret or selection, and scrolls to the
    // end once the current event has been handled.
    void appendText(int id, const std::string &text);
    // Check boxes first..last are siblings of one group: the arrow keys move
    // the focus among them, and setting many of them stays cheap.  (The Qt
    // backend groups them; a backend whose dialogs group by the template's
    // GROUP style may do nothing.)
    void groupButtons(int first, int last);

    // Combo boxes.  The items are 0-based; the selection is -1 for none.
    int comboItemCount(int id) const;
    // Adds an item at the end; the selection stays as it was (adding to an
    // empty list selects nothing).
    void comboAddItem(int id, const std::string &text);
    std::string comboItemText(int id, int index) const;
    int comboSelection(int id) const;
    // Selects item `index` (outside the list: none) and shows its text, in
    // the edit field of an editable combo box too.
    void setComboSelection(int id, int index);

    // --- Window [backend] ---------------------------------------------------------

    // The caption.
    std::string windowTitle() const;
    void setWindowTitle(const std::string &title);
    // Shows the window (nothing before Create() or DoModal()), hides it,
    // tells whether it is shown.
    void show();
    void hide();
    bool isVisible() const;
    // Brings the window to the front and gives it the keyboard input.
    void activateWindow();
    // As the close box: OnClose() (which decides whether the window goes).
    void close();
    // Screen rectangle of the whole window, frame included, in pixels.
    DlgRect windowRect() const;
    // Moves the window's upper-left corner (frame included) to x, y.
    void moveWindow(int x, int y);
    // Puts the window at the bottom of the stacking order (where the window
    // system allows).
    void moveToBottom();
    // The window's icon: icon `iconId` of the resources (all its sizes).
    void setIcon(int iconId);
    // While `ms` is above 0 the window repaints at most once every `ms`
    // milliseconds (changes in between are drawn together by the next
    // repaint); 0 lifts the limit.  For a window whose controls change far
    // more often than anyone can see, e.g. every millisecond.  A backend
    // whose window system already gathers repaints may ignore it.
    void setRepaintInterval(int ms);

    // --- System menu [backend] ----------------------------------------------------
    // Reached by Alt+Space and by a right click on the dialog's background;
    // holds "关闭" (SC_CLOSE) and what the program appends.  Each entry runs
    // OnSysCommand(command).  Nothing for a template without SYSMENU.
    void addSystemMenuSeparator();
    void addSystemMenuItem(int command, const std::string &text);

    // --- Dialog units [backend] ---------------------------------------------------
    // Pixels per 4 horizontal and 8 vertical dialog units: the average
    // character width and the character height of the dialog's font.
    DlgSize baseUnits() const;
    // A rectangle in dialog units converted to pixels with baseUnits().
    DlgRect mapDialogRect(const DlgRect &dialogUnits) const;

protected:
    // The backend reaches these through QdxDialog::Impl (a member class, with
    // a member's access).

    // [shared] What a click on control `id` does: its onClicked() handler,
    // else the handler of a range holding it, else OnOK() for IDOK and
    // OnCancel() for IDCANCEL.  The backend calls it for every click.
    void dispatchClicked(int id);
    // [shared] The onSelChange() / onEditChange() handler of `id`, if any.
    void dispatchSelChange(int id);
    void dispatchEditChange(int id);

    // Initialised by the backend's constructor.
    int m_templateId = 0;
    const DialogTemplate *m_template = nullptr;
    std::unique_ptr<Impl> m_impl;

private:
    struct ClickRange {
        int first;
        int last;
        std::function<void(int)> handler;
    };

    std::map<int, std::function<void()>> m_clicked;
    std::vector<ClickRange> m_clickRanges;
    std::map<int, std::function<void()>> m_selChange;
    std::map<int, std::function<void()>> m_editChange;
};

#endif
