// dlglayer.h - the dialog layer of QDX5120_VC: numbered dialog templates
// turned into Qt widgets, with handlers per control number, data exchange,
// window timers, a system menu, Windows-style Enter/Esc handling and one
// message-box function that tests can answer.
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
//           dx.control(1069, m_chkTimedRead);    // QCheckBox *
//           dx.text(1068, m_strSerialNo);        // QString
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
// The widgets of a template exist from construction on: control(id) and the
// helpers below work at once.  The window itself appears only through
// Create() or DoModal(); show() on a dialog that neither has run does nothing.
//
// Control numbers and widgets:
//   EDIT -> QLineEdit            RICHEDIT -> QTextEdit (plain text)
//   LTEXT, RTEXT, ICON -> QLabel GROUPBOX -> QGroupBox (behind, parents nothing)
//   CHECKBOX -> QCheckBox        PUSHBUTTON, DEFPUSHBUTTON -> QPushButton
//   DROPDOWNLIST -> QComboBox    DROPDOWN -> editable QComboBox
// A control's number is also its QObject name ("1067").  An EDIT or DROPDOWN
// without the AUTOHSCROLL style takes no more text than its width shows.
//
// Keyboard (a key-down aimed at the dialog or at any of its controls):
//   1. PreTranslateMessage(event) sees it first; returning true consumes it.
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
//   QStringList shown;
//   ScopedMessageBoxHook hook([&](const QString &text, const QString &) {
//       shown << text;
//       return IDOK;
//   });
//
// Tests run with QT_QPA_PLATFORM=offscreen, set before QApplication exists.
#ifndef QDX_DLGLAYER_H
#define QDX_DLGLAYER_H

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "dialog/dlgtemplate.h"

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QPushButton;
class QTextEdit;
class QTimer;
class QdxDialog;

// Results of dialogs and message boxes.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Buttons and icon of a message box (one of each may be or-ed together).
constexpr int MB_OK = 0x00;
constexpr int MB_OKCANCEL = 0x01;
constexpr int MB_YESNO = 0x04;
constexpr int MB_ICONERROR = 0x10;
constexpr int MB_ICONQUESTION = 0x20;
constexpr int MB_ICONWARNING = 0x30;
constexpr int MB_ICONINFORMATION = 0x40;

// System menu command that closes the window (the menu's "关闭").
constexpr int SC_CLOSE = 0xF060;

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

// Shows a modal message box with `text`, the caption (the program's title
// "QDX5120_VC" when empty) and the buttons and icon of `type` (no icon
// named: the warning icon, or the question icon on a yes/no box); returns the
// button pressed: IDOK, IDCANCEL, IDYES or IDNO (Esc gives IDCANCEL, or IDOK
// on a box with only OK, IDNO on a yes/no box).  The box is modal to the
// window of `parent` only: that window takes no input until the box is
// dismissed, while every other window keeps working.  Without a parent the
// whole application waits.  Timers keep running meanwhile.
// While a hook is installed, the hook gets the text and the caption instead
// and its result is returned at once; nothing is shown.
int qdxMessageBox(QWidget *parent, const QString &text, const QString &caption = {}, int type = MB_OK);

using MessageBoxHook = std::function<int(const QString &text, const QString &caption)>;

// Installs `hook` (an empty one removes it) and returns the previous hook.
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

// The transfer between a dialog's members and its controls, handed to
// DoDataExchange().  With saving() (UpdateData(true)) each call reads its
// control into the member; otherwise it writes the member into the control.
//
// Reading stops at the first refused field: the fields before it are taken,
// its member keeps its value, its prompt is shown through qdxMessageBox(), the
// focus goes to its control (an edit's text is selected), every later call
// does nothing and UpdateData() returns false.  Numbers are decimal digits
// with blanks (spaces, tabs) allowed before and after, and nothing else.
class DataExchange {
public:
    DataExchange(QdxDialog *dialog, bool saving) : m_dialog(dialog), m_saving(saving) {}

    bool saving() const { return m_saving; }
    bool failed() const { return m_failed; }

    // Control binding: `member` becomes the widget of control `id` (nullptr
    // when there is no such control or it is of another kind).
    void control(int id, QCheckBox *&member);
    void control(int id, QComboBox *&member);
    void control(int id, QLineEdit *&member);
    void control(int id, QTextEdit *&member);

    // Check box state.
    void check(int id, bool &member);
    // Index of the selected combo box item; -1 for none.
    void comboIndex(int id, int &member);
    // Text of an edit (or of an editable combo box).
    void text(int id, QString &member);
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
    void refuse(int id, const QString &prompt);

    QdxDialog *m_dialog;
    bool m_saving;
    bool m_failed = false;
};

// A dialog built from a numbered template of res/resources.txt.
class QdxDialog : public QDialog {
    Q_OBJECT

public:
    // Builds the window's widgets from template `templateId`: font, client
    // size, caption, system menu, and every control with its number, text,
    // place and styles.  A missing template gives an empty dialog (and a
    // qWarning).  The parent given here is the owner; Create() may set it.
    explicit QdxDialog(int templateId, QWidget *parent = nullptr);
    ~QdxDialog() override;

    int templateId() const { return m_templateId; }

    // --- Creation and ending ------------------------------------------------

    // Modeless: makes `parent` (when not null) the owner, places the window at
    // the template's position relative to the owner's client area, runs
    // OnInitDialog() and shows the window when the template has the VISIBLE
    // style.  Returns false when the dialog was already created.
    // The owner is the Qt parent: the window stays above it and is destroyed
    // with it.  Deleting the dialog earlier is safe (a member object, or a
    // heap object that its owner deletes in its destructor).
    bool Create(QWidget *parent = nullptr);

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
    bool isCreated() const { return m_created; }

    // --- Hooks (the framework's defaults described) --------------------------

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
    virtual bool PreTranslateMessage(QKeyEvent *event);
    // A system menu command: SC_CLOSE closes the window; the default ignores
    // every other command.
    virtual void OnSysCommand(int command);

    // --- Data exchange -------------------------------------------------------

    // Runs DoDataExchange(); true unless a field was refused (saving only).
    bool UpdateData(bool saveAndValidate = true);

    // --- Handlers per control number ------------------------------------------

    // A button or check box was clicked (by mouse, Space, Enter or click()).
    // A check box has already toggled itself.  setChecked() does not count.
    void onClicked(int id, std::function<void()> handler);
    // Clicked, for every control numbered first..last; gets the number.
    void onClickedRange(int first, int last, std::function<void(int id)> handler);
    // The user picked a combo box item (list or arrow keys); the combo box
    // already shows it.  setCurrentIndex() and setControlText() do not count.
    void onSelChange(int id, std::function<void()> handler);
    // The user changed the text of an editable combo box (each keystroke).
    // Text set by the program does not count.
    void onEditChange(int id, std::function<void()> handler);

    // --- Timers --------------------------------------------------------------

    // Starts timer `id` of this window (OnTimer(id) every `ms` milliseconds,
    // at least 1, precise); setting a running timer again restarts its period.
    void SetTimer(int id, int ms);
    void KillTimer(int id);
    bool isTimerActive(int id) const;

    // --- Controls -------------------------------------------------------------

    // The widget of control `id`, or nullptr.  control<QCheckBox>(id) gives
    // nullptr also when the control is of another kind.
    QWidget *control(int id) const;
    template <class W>
    W *control(int id) const
    {
        return qobject_cast<W *>(control(id));
    }

    // Text of an edit, rich edit, combo box (its current text), button,
    // check box, static text or group box.
    QString controlText(int id) const;
    void setControlText(int id, const QString &text);
    bool isChecked(int id) const;
    void setChecked(int id, bool checked);
    void enableControl(int id, bool enable);
    void showControl(int id, bool show);
    // Number of the control that has (or gets, when the window is activated)
    // the keyboard focus; 0 when none.
    int focusedControlId() const;
    // Refuses the text of control `id` as the data exchange refuses a field:
    // `prompt` in a message box with the warning icon, then the focus on the
    // control with an edit's text selected.
    void promptField(int id, const QString &prompt);
    // Appends `text` at the end of a rich edit (or edit) without an undo step,
    // and scrolls to the end once the current event has been handled.
    void appendText(int id, const QString &text);

    // --- Window -----------------------------------------------------------------
    // The caption is windowTitle() / setWindowTitle(); showing, hiding and the
    // visibility test are show(), hide() and isVisible().

    // Screen rectangle of the whole window, frame included.
    QRect windowRect() const { return frameGeometry(); }
    // Moves the window's upper-left corner (frame included) to x, y.
    void moveWindow(int x, int y) { move(x, y); }
    // Puts the window at the bottom of the stacking order (where the window
    // system allows).
    void moveToBottom();

    // --- System menu --------------------------------------------------------------
    // Reached by Alt+Space and by a right click on the dialog's background;
    // holds "关闭" (SC_CLOSE) and what the program appends.  Each entry runs
    // OnSysCommand(command).  Null for a template without SYSMENU.
    QMenu *systemMenu() const { return m_sysMenu; }
    void addSystemMenuSeparator();
    void addSystemMenuItem(int command, const QString &text);
    void showSystemMenu(const QPoint &globalPos);

    // --- Dialog units ---------------------------------------------------------------
    // Pixels per 4 horizontal and 8 vertical dialog units: the average
    // character width and the character height of the dialog's font.
    QSize baseUnits() const { return m_baseUnits; }
    QRect mapDialogRect(const QRect &dialogUnits) const;

    void setVisible(bool visible) override;

public slots:
    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class DlgKeyRouter;
    friend class ControlBuilders;

    void buildFromTemplate(const DialogTemplate &tpl);
    QWidget *createControl(const ControlTemplate &c);
    void place(QWidget *owner);
    void focusFirstTabStop();
    bool routeKey(QKeyEvent *event, QWidget *target);
    void dispatchClicked(int id);
    int controlIdOf(const QWidget *w) const;

    struct ClickRange {
        int first;
        int last;
        std::function<void(int)> handler;
    };

    int m_templateId;
    const DialogTemplate *m_template = nullptr;
    QSize m_baseUnits{4, 8};
    std::map<int, QWidget *> m_controls;
    QPushButton *m_defaultButton = nullptr;
    std::map<int, std::function<void()>> m_clicked;
    std::vector<ClickRange> m_clickRanges;
    std::map<int, std::function<void()>> m_selChange;
    std::map<int, std::function<void()>> m_editChange;
    std::map<int, QTimer *> m_timers;
    QMenu *m_sysMenu = nullptr;
    bool m_created = false;
    bool m_inModal = false;
    bool m_loopRunning = false;
    bool m_endPending = false;
    int m_result = 0;
};

#endif
