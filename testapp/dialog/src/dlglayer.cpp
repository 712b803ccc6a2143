/*
 * Builds dialogs out of templates measured in dialog units and runs them modeless or modal, along
 * with message boxes, on top of Qt widgets. The constructor only makes the controls; Create() or
 * DoModal() then places the window, runs OnInitDialog() and shows it. Clicks, keys, the close box
 * and the system menu end in virtual handlers such as OnOK() and OnCancel(), which lead to
 * EndDialog(). A modal dialog and a box with an owner share runOwnerModal(), whose list of held
 * windows is read by the application-wide filter that also routes keys to the dialogs.
 */
#include "dialog/dlglayer.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextEdit>
#include <QTimer>
#include <QValidator>

// ---------------------------------------------------------------------------
// Modality: a box or modal dialog with an owner holds back the owner's window
// only, as a disabled owner window is held back: it takes no input from the
// operator (mouse, keys, its close box) while the box is up, and goes on
// painting and running its timers.  Every other window keeps working.  The
// one application-wide filter below (DlgKeyRouter) holds the input back.

namespace {

// Owner windows held back, each with the box that holds it, in the order
// the boxes came up.
std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> &ownerBlocks()
{
    // Both sides are QPointers because an owner or a box can be deleted while a loop still runs;
    // the dead side then reads as null instead of dangling.
    static std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> blocks;
    return blocks;
}

// The latest box that holds `window` back, or nullptr.
QWidget *blockerOf(const QWidget *window)
{
    // Searched from the back, so with boxes A and then B up over one owner the answer is B, and A
    // again once B's entry is gone. Entries whose box has been deleted are passed over.
    const auto &blocks = ownerBlocks();
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        if (it->first == window && it->second != nullptr)
            return it->second;
    }
    return nullptr;
}

// Tells input that came from the window system from events the program sends itself. A close()
// made in code is not spontaneous, so it still gets through to a window that a box holds.
bool isOperatorInput(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Close: // the close box
        return event->spontaneous();
    // Qt makes this event itself after matching a key, so it does not count as spontaneous and has
    // to be named apart from the cases above.
    case QEvent::Shortcut: // a mnemonic
        return true;
    default:
        return false;
    }
}

void installKeyRouter();

// Shows `window` and runs an event loop until it is hidden or destroyed,
// holding back the input of `owner` (a window) meanwhile.
void runOwnerModal(QWidget *window, QWidget *owner)
{
    // A message box can come up before any QdxDialog has been constructed, so the filter is made
    // sure of here too. Without it the owner would keep taking input.
    installKeyRouter();
    QPointer<QWidget> guard(window);
    QPointer<QWidget> ownerGuard(owner);
    // Entered before the window is shown, so that the owner is held from the first event the new
    // window lets through.
    ownerBlocks().emplace_back(owner, window);
    QEventLoop loop;
    // Ends the loop from the window's own Hide event, which works alike for a QMessageBox and for
    // a QdxDialog hidden by EndDialog(). The filter returns false so that the window still handles
    // the event itself.
    struct HideWatcher : QObject {
        QEventLoop *loop;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Hide)
                loop->quit();
            return false;
        }
    } watcher;
    watcher.loop = &loop;
    window->installEventFilter(&watcher);
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    // Qt's own modality would hold back more than the one owner, so it is switched off. This has
    // to come before show(), since a change of modality has no effect on a window that is already
    // visible.
    window->setWindowModality(Qt::NonModal);
    window->show();
    window->activateWindow();
    // A quit() that comes before exec() is lost. If the window was hidden again during show(), or
    // refused to show, entering the loop would wait for a Hide event that has already passed.
    if (window->isVisible())
        loop.exec(QEventLoop::DialogExec);
    // The watcher lives on this stack frame, so it is taken off a window that outlives the loop,
    // as a modal dialog does. A null guard means the window was deleted meanwhile.
    if (guard != nullptr)
        window->removeEventFilter(&watcher);
    auto &blocks = ownerBlocks();
    // Takes out this window's entry and also those whose box has died. The entries are searched
    // for by box, not popped from the back, because a nested call may have added or removed others
    // while the loop ran.
    for (auto it = blocks.begin(); it != blocks.end();) {
        if (it->second == guard || it->second == nullptr)
            it = blocks.erase(it);
        else
            ++it;
    }
    // The owner gets the activation back only if it still exists, is visible and no earlier box
    // holds it; otherwise it would come forward while still refusing input.
    if (ownerGuard != nullptr && ownerGuard->isVisible() && blockerOf(ownerGuard) == nullptr)
        ownerGuard->activateWindow();
}

// A function-local static, so the hook is constructed at first use and does not depend on the
// order in which static objects are initialised.
MessageBoxHook &messageBoxHook()
{
    static MessageBoxHook hook;
    return hook;
}

} // namespace

// ---------------------------------------------------------------------------
// Message boxes

MessageBoxHook setMessageBoxHook(MessageBoxHook hook)
{
    // The old hook is handed back so that a caller can put it in place again later. Setting an
    // empty hook brings the real boxes back.
    MessageBoxHook previous = std::move(messageBoxHook());
    messageBoxHook() = std::move(hook);
    return previous;
}

// Shows a box and returns the id of the button pressed. The low four bits of type choose the
// buttons and the next four the icon; a button set not listed below gets a single OK. Blocks until
// the box is answered, unless a hook answers in its place.
int qdxMessageBox(QWidget *parent, const QString &text, const QString &caption, int type)
{
    const QString title = caption.isEmpty() ? loadString(IDS_APP_TITLE) : caption;
    // The hook takes the place of the whole box: no widget is made and its return value goes
    // straight to the caller. It sees the title after the default has been filled in.
    if (messageBoxHook())
        return messageBoxHook()(text, title);

    QWidget *owner = parent != nullptr ? parent->window() : nullptr;
    // Held by a QPointer because the box is a child of its parent widget and goes with it if that
    // is deleted while the loop runs.
    QPointer<QMessageBox> box = new QMessageBox(parent != nullptr ? parent : QApplication::activeWindow());
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    if ((type & 0xF0) == 0) // no icon named: the standard one for the buttons
        type |= (type & 0x0F) == MB_YESNO ? MB_ICONQUESTION : MB_ICONWARNING;
    switch (type & 0xF0) {
    case MB_ICONERROR:
        box->setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box->setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box->setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box->setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    // The order of adding matters: the first button becomes the default for Enter, the last one
    // the answer for Esc and the close box. With a single OK both are the same button.
    std::vector<std::pair<QPushButton *, int>> buttons;
    auto add = [&](int textId, QMessageBox::ButtonRole role, int result) {
        buttons.emplace_back(box->addButton(loadString(textId), role), result);
    };
    switch (type & 0x0F) {
    case MB_OKCANCEL:
        add(IDS_BUTTON_OK, QMessageBox::AcceptRole, IDOK);
        add(IDS_BUTTON_CANCEL, QMessageBox::RejectRole, IDCANCEL);
        break;
    case MB_YESNO:
        add(IDS_BUTTON_YES, QMessageBox::YesRole, IDYES);
        add(IDS_BUTTON_NO, QMessageBox::NoRole, IDNO);
        break;
    default:
        add(IDS_BUTTON_OK, QMessageBox::AcceptRole, IDOK);
        break;
    }
    box->setDefaultButton(buttons.front().first);
    box->setEscapeButton(buttons.back().first);
    if (owner != nullptr)
        runOwnerModal(box, owner);
    else
        box->exec(); // no owner: the whole application waits
    // Starts from the escape answer, which stands if the box was deleted or hidden without a
    // click. For MB_YESNO that is IDNO, for MB_OKCANCEL it is IDCANCEL.
    int result = buttons.back().second;
    if (box != nullptr) {
        for (const auto &[button, id] : buttons) {
            if (box->clickedButton() == button)
                result = id;
        }
        delete box;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Keyboard: one application-wide filter hands every key-down aimed at a
// dialog's focus widget to that dialog before the widget sees it, so that
// edits and combo boxes cannot swallow Enter or Esc.  It also holds back the
// operator's input to windows that a box holds (see Modality above).

class DlgKeyRouter : public QObject {
public:
    using QObject::QObject;

    // Returning true stops the event before the watched widget gets it. Held windows are dealt
    // with first, so a key aimed at a held dialog does not reach its routeKey().
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter on the application sees events for every kind of QObject, windows and timers
        // included; this check makes the static_cast below valid.
        if (!watched->isWidgetType())
            return false;
        auto *target = static_cast<QWidget *>(watched);
        if (isOperatorInput(event)) {
            // The test is on the top-level window, so one entry for the owner covers all the
            // controls inside it.
            if (QWidget *box = blockerOf(target->window())) {
                if (event->type() == QEvent::MouseButtonPress) {
                    box->raise(); // the operator is shown what holds the window
                    box->activateWindow();
                }
                event->ignore(); // a close box press leaves the window open
                return true;
            }
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *dialog = qobject_cast<QdxDialog *>(target->window());
        if (dialog == nullptr)
            return false;
        // Only the first receiver: the focus widget, or the dialog itself when
        // nothing in it has the focus.  A key that a control passes on to its
        // parents has been routed already.  Enter and Esc sent past the focus
        // reach QdxDialog::keyPressEvent.
        QWidget *focus = dialog->focusWidget();
        if (target != focus && !(focus == nullptr && target == dialog))
            return false;
        return dialog->routeKey(static_cast<QKeyEvent *>(event), target);
    }
};

namespace {

void installKeyRouter()
{
    // The router is a child of the application object and dies with it. The QPointer then turns
    // null, so a later application object gets a router of its own, while repeated calls under one
    // application install just one.
    static QPointer<DlgKeyRouter> router;
    if (router != nullptr || qApp == nullptr)
        return;
    router = new DlgKeyRouter(qApp);
    qApp->installEventFilter(router);
}

// Shift+Enter and the keypad's Enter count as Enter. Ctrl+Enter does not, because routeKey() gives
// it a meaning of its own.
bool isEnterKey(const QKeyEvent *e)
{
    return (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
           (e->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) == 0;
}

bool isEscapeKey(const QKeyEvent *e)
{
    return e->key() == Qt::Key_Escape && (e->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) == 0;
}

// Alt must be the only modifier apart from the keypad flag, so Ctrl+Alt+F4 does not match Alt+F4.
bool isAltKey(const QKeyEvent *e, int key)
{
    return e->key() == key && (e->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier;
}

// An edit without AUTOHSCROLL takes no more text than its width shows.
class FitWidthValidator : public QValidator {
public:
    // The room is passed as a function and asked for at each check, because the field gets its
    // final geometry only after the validator has been made.
    FitWidthValidator(QWidget *field, std::function<int()> available)
        : QValidator(field), m_field(field), m_available(std::move(available))
    {}

    State validate(QString &input, int &) const override
    {
        // Invalid makes the line edit refuse the keystroke or paste. Text exactly as wide as the
        // room is still accepted.
        return QFontMetrics(m_field->font()).horizontalAdvance(input) <= m_available() ? Acceptable : Invalid;
    }

private:
    QWidget *m_field;
    std::function<int()> m_available;
};

// Room for text in a line edit: its width less frame, text margins, the two
// 2-pixel side margins and the cursor.
int lineEditTextWidth(const QLineEdit *edit, int fieldWidth)
{
    const QMargins m = edit->textMargins();
    int frame = 0;
    if (edit->hasFrame())
        frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    // For a field 100 pixels wide with a 2-pixel frame and no text margins this gives 100 - 4 - 0
    // - 0 - 4 - 1 = 91. The last pixel is for the cursor.
    return fieldWidth - 2 * frame - m.left() - m.right() - 2 * 2 - 1;
}

// The listed names are matched without regard to case, and they and an empty name give the
// substitute family; other names pass through unchanged.
QString mapFontFamily(const QString &family)
{
    static const QStringList windowsDialogFonts = {"MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "SimSun",
                                                   QString::fromUtf8("宋体")};
    return windowsDialogFonts.contains(family, Qt::CaseInsensitive) || family.isEmpty()
               ? QStringLiteral("WenQuanYi Micro Hei")
               : family;
}

// Whole-number scaling that rounds to the nearest pixel, halves upward, for units of zero or more:
// 7 units at base 6 and 4 per base give (42 + 2) / 4 = 11, for an exact 10.5.
int roundUnits(int units, int base, int perBase) { return (units * base + perBase / 2) / perBase; }

} // namespace

// ---------------------------------------------------------------------------
// The dialog

QdxDialog::QdxDialog(int templateId, QWidget *parent) : QDialog(parent), m_templateId(templateId)
{
    // OnInitDialog() is not called from the constructor, since a virtual call here would miss the
    // override of a derived class. It waits for Create() or DoModal().
    installKeyRouter();
    m_template = findDialogTemplate(templateId);
    // An unknown id leaves a dialog without controls, title or menu. The methods that read
    // m_template test it for null for this reason.
    if (m_template == nullptr) {
        qWarning("dialog template %d not found", templateId);
        return;
    }
    buildFromTemplate(*m_template);
}

QdxDialog::~QdxDialog() = default;

void QdxDialog::buildFromTemplate(const DialogTemplate &tpl)
{
    QFont font;
    font.setFamilies({mapFontFamily(tpl.fontFamily), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPointSize(tpl.pointSize);
    setFont(font);
    const QFontMetrics fm(font);
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // The average letter width, rounded to nearest by adding half of 52: a total of 340 pixels
    // gives 366 / 52 = 7. Each call of mapDialogRect() depends on this size, so it is set before
    // any geometry is worked out.
    m_baseUnits = QSize((fm.horizontalAdvance(alphabet) + 26) / 52, fm.height());

    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (tpl.style & StCaption)
        flags |= Qt::WindowTitleHint;
    if (tpl.style & StSysMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setWindowTitle(tpl.caption);
    setFixedSize(mapDialogRect(QRect(QPoint(0, 0), tpl.rect.size())).size());

    // Only a template with StSysMenu has the menu; for others m_sysMenu stays null and the menu
    // methods do nothing.
    if (tpl.style & StSysMenu) {
        m_sysMenu = new QMenu(this);
        addSystemMenuItem(SC_CLOSE, loadString(IDS_MENU_CLOSE));
    }

    std::vector<QWidget *> groupBoxes;
    for (const ControlTemplate &c : tpl.controls) {
        QWidget *w = createControl(c);
        if (c.kind == ControlKind::GroupBox)
            groupBoxes.push_back(w);
        // Controls without an id are still shown, but control() and the methods built on it cannot
        // reach them.
        if (c.id != kNoControlId) {
            w->setObjectName(QString::number(c.id));
            m_controls.emplace(c.id, w);
        }
    }
    // Sibling widgets stack in order of creation, so a group box made after the controls it
    // surrounds would cover them and take their clicks. Lowering waits until all controls exist.
    for (QWidget *box : groupBoxes)
        box->lower();
}

// ---------------------------------------------------------------------------
// Controls: one builder per kind of control.  Each makes the widget of a
// template entry and may adjust the rectangle it gets (r, in pixels).

class ControlBuilders {
public:
    using Build = QWidget *(*)(QdxDialog &dlg, const ControlTemplate &c, QRect &r);

    // Chooses the builder for a kind. createControl() calls the result without testing it, so a
    // new ControlKind needs a case here as well as a builder.
    static Build of(ControlKind kind)
    {
        switch (kind) {
        case ControlKind::Edit:
            return edit;
        case ControlKind::RichEdit:
            return richEdit;
        case ControlKind::LText:
        case ControlKind::RText:
            return text;
        case ControlKind::Icon:
            return icon;
        case ControlKind::GroupBox:
            return groupBox;
        case ControlKind::CheckBox:
            return checkBox;
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
            return pushButton;
        case ControlKind::DropDownList:
        case ControlKind::DropDown:
            return comboBox;
        }
        return nullptr;
    }

private:
    static QWidget *edit(QdxDialog &dlg, const ControlTemplate &c, QRect &)
    {
        auto *edit = new QLineEdit(&dlg);
        edit->setFrame(c.style & StBorder);
        edit->setReadOnly(c.style & StReadOnly);
        if (c.style & StReadOnly) {
            QPalette p = edit->palette();
            // Gives a read-only field the window's background colour, so that it can be told from
            // one that takes text.
            p.setColor(QPalette::Base, p.color(QPalette::Window));
            edit->setPalette(p);
        }
        if (!(c.style & StAutoHScroll)) {
            // The width is read when text is checked, not here: the edit gets its geometry from
            // createControl() only after this builder has returned.
            edit->setValidator(new FitWidthValidator(edit, [edit] { return lineEditTextWidth(edit, edit->width()); }));
        }
        edit->setText(c.text);
        return edit;
    }

    static QWidget *richEdit(QdxDialog &dlg, const ControlTemplate &c, QRect &)
    {
        auto *edit = new QTextEdit(&dlg);
        edit->setAcceptRichText(false);
        edit->setReadOnly(c.style & StReadOnly);
        // Tab moves on to the next control instead of going into the text, as it does from the
        // single-line edits.
        edit->setTabChangesFocus(true);
        if (!(c.style & StBorder))
            edit->setFrameShape(QFrame::NoFrame);
        edit->setHorizontalScrollBarPolicy((c.style & StHScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        edit->setVerticalScrollBarPolicy((c.style & StVScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        edit->setLineWrapMode((c.style & StAutoHScroll) ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
        edit->setPlainText(c.text);
        return edit;
    }

    static QWidget *text(QdxDialog &dlg, const ControlTemplate &c, QRect &)
    {
        auto *label = new QLabel(&dlg);
        label->setTextFormat(Qt::PlainText);
        label->setText(c.text);
        label->setAlignment((c.kind == ControlKind::RText ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
        return label;
    }

    static QWidget *icon(QdxDialog &dlg, const ControlTemplate &c, QRect &r)
    {
        auto *label = new QLabel(&dlg);
        // For an icon the template's text holds the icon's number.
        label->setPixmap(loadIcon(c.text.toInt()).pixmap(32, 32));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Grows the rectangle where it is too small for the picture and never shrinks it: 20 x 40
        // becomes 32 x 40.
        r.setSize(r.size().expandedTo(QSize(32, 32)));
        return label;
    }

    static QWidget *groupBox(QdxDialog &dlg, const ControlTemplate &c, QRect &) { return new QGroupBox(c.text, &dlg); }

    static QWidget *checkBox(QdxDialog &dlg, const ControlTemplate &c, QRect &)
    {
        auto *box = new QCheckBox(c.text, &dlg);
        // clicked comes from a press or from click(), not from setChecked(), so code that sets the
        // state does not run the handler. The dialog is the context object, which ends the
        // connection along with it.
        QObject::connect(box, &QCheckBox::clicked, &dlg, [&dlg, id = c.id] { dlg.dispatchClicked(id); });
        return box;
    }

    static QWidget *pushButton(QdxDialog &dlg, const ControlTemplate &c, QRect &)
    {
        auto *button = new QPushButton(c.text, &dlg);
        // QDialog would otherwise let a focused button take over as the default. With this off,
        // the template's DefPushButton remains the default button.
        button->setAutoDefault(false);
        if (c.kind == ControlKind::DefPushButton) {
            button->setDefault(true);
            dlg.m_defaultButton = button;
        }
        QObject::connect(button, &QPushButton::clicked, &dlg, [&dlg, id = c.id] { dlg.dispatchClicked(id); });
        return button;
    }

    static QWidget *comboBox(QdxDialog &dlg, const ControlTemplate &c, QRect &r)
    {
        auto *combo = new QComboBox(&dlg);
        const bool editable = c.kind == ControlKind::DropDown;
        combo->setEditable(editable);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->addItems(c.items);
        // Adding items to an empty combo box selects the first one; this puts it back to no
        // selection.
        combo->setCurrentIndex(-1);
        // The template's height is the height with the list dropped down.
        const int closed = qMin(r.height(), combo->sizeHint().height());
        const int itemHeight = qMax(1, QFontMetrics(dlg.font()).height());
        // What is left of the template height below the closed box is turned into whole rows: 100
        // pixels with a closed height of 24 and rows of 16 give (100 - 24) / 16 = 4. At least one
        // row is kept.
        combo->setMaxVisibleItems(qMax(1, (r.height() - closed) / itemHeight));
        r.setHeight(closed);
        const int id = c.id;
        // activated reports a choice by the operator only, so setControlText() does not set off
        // the handler. The handler is looked up at that moment, which lets onSelChange() be called
        // after the control has been built.
        QObject::connect(combo, &QComboBox::activated, &dlg, [&dlg, id] {
            if (auto it = dlg.m_selChange.find(id); it != dlg.m_selChange.end())
                it->second();
        });
        if (!editable)
            return combo;
        // Without this an editable combo box would complete what is typed from its list and so
        // change the operator's text.
        combo->setCompleter(nullptr);
        QLineEdit *edit = combo->lineEdit();
        QObject::connect(edit, &QLineEdit::textEdited, &dlg, [&dlg, id] {
            if (auto it = dlg.m_editChange.find(id); it != dlg.m_editChange.end())
                it->second();
        });
        if (!(c.style & StAutoHScroll)) {
            // The drop-down arrow takes part of the combo box, so the style is asked for the
            // rectangle of the edit field instead of using the full width.
            edit->setValidator(new FitWidthValidator(edit, [combo, edit] {
                QStyleOptionComboBox opt;
                opt.initFrom(combo);
                opt.editable = true;
                opt.frame = true;
                const QRect field =
                    combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
                return lineEditTextWidth(edit, field.width());
            }));
        }
        return combo;
    }
};

QWidget *QdxDialog::createControl(const ControlTemplate &c)
{
    // The builder gets this rectangle by reference and may change it, so the geometry is set only
    // after the builder returns.
    QRect r = mapDialogRect(c.rect);
    QWidget *w = ControlBuilders::of(c.kind)(*this, c, r);
    w->setGeometry(r);
    if (c.style & StDisabled)
        w->setEnabled(false);
    // Hidden explicitly, because a child that was never hidden is shown along with its parent.
    if (!(c.style & StVisible))
        w->hide();
    // Labels and group boxes keep their NoFocus. A control that can take the focus but lacks
    // StTabStop is reached by a click and skipped by Tab.
    if (w->focusPolicy() != Qt::NoFocus)
        w->setFocusPolicy((c.style & StTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
    return w;
}

// Horizontal units are quarters of the base width, vertical ones eighths of the base height, and
// each value is rounded by itself. With base units of 7 x 14, the rectangle (10, 10, 50 x 14)
// becomes (18, 18, 88 x 25).
QRect QdxDialog::mapDialogRect(const QRect &du) const
{
    const int bx = m_baseUnits.width();
    const int by = m_baseUnits.height();
    return QRect(roundUnits(du.x(), bx, 4), roundUnits(du.y(), by, 8), roundUnits(du.width(), bx, 4),
                 roundUnits(du.height(), by, 8));
}

void QdxDialog::place(QWidget *owner)
{
    if (m_template == nullptr)
        return;
    // The template's position counts from the top left corner of the owner's client area, or of
    // the screen when there is no owner.
    const QPoint origin = owner != nullptr ? owner->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
    move(origin + mapDialogRect(m_template->rect).topLeft());
}

void QdxDialog::focusFirstTabStop()
{
    if (m_template == nullptr)
        return;
    for (const ControlTemplate &c : m_template->controls) {
        QWidget *w = control(c.id);
        // isHidden() is asked and not isVisible(), since this runs before the dialog is shown,
        // when none of its controls is visible yet. Template order decides which control comes
        // first.
        if (w != nullptr && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->isHidden()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

// Starts the dialog modeless and returns at once. A second call returns false and changes nothing.
// A template without StVisible leaves the showing to the caller.
bool QdxDialog::Create(QWidget *parent)
{
    if (m_created)
        return false;
    // setParent() without flags would turn the dialog into a plain child widget, so its window
    // flags are passed on.
    if (parent != nullptr && parent != parentWidget())
        setParent(parent, windowFlags());
    // Must be set before show(), because setVisible() ignores any attempt to show a dialog that
    // has not been created.
    m_created = true;
    place(parentWidget());
    // An OnInitDialog() that returns false keeps the focus it has set itself.
    if (OnInitDialog())
        focusFirstTabStop();
    if (m_template != nullptr && (m_template->style & StVisible))
        show();
    return true;
}

// Blocks until the dialog is hidden and returns the value given to EndDialog(), or 0 if it was
// hidden in some other way. OnInitDialog() runs again on each call.
int QdxDialog::DoModal()
{
    m_created = true;
    m_inModal = true;
    m_endPending = false;
    m_result = 0;
    // The active window serves only to place a dialog without a parent; which window is held back
    // depends on parentWidget() below.
    QWidget *owner = parentWidget() != nullptr ? parentWidget() : QApplication::activeWindow();
    place(owner != this ? owner : nullptr);
    if (OnInitDialog())
        focusFirstTabStop();
    // EndDialog() called from OnInitDialog() has set this flag; the dialog then never appears and
    // its result is returned right away.
    if (!m_endPending) {
        m_loopRunning = true;
        if (parentWidget() != nullptr)
            runOwnerModal(this, parentWidget()->window());
        else
            QDialog::exec(); // no owner: the whole application waits
        m_loopRunning = false;
    }
    m_inModal = false;
    m_endPending = false;
    return m_result;
}

// Stores the result and hides the dialog without deleting it, so its controls can still be read
// afterwards. The Hide event ends the loop in runOwnerModal(). A modeless dialog is simply hidden.
void QdxDialog::EndDialog(int result)
{
    m_result = result;
    setResult(result);
    // Inside DoModal() but before its loop there is nothing to stop yet, so the request is kept
    // for DoModal() to find.
    if (m_inModal && !m_loopRunning) {
        m_endPending = true;
        return;
    }
    // Hiding also ends QDialog::exec().  QDialog::done() is not used: it
    // would send a close event, which belongs to OnClose().
    hide();
}

// Hiding passes at any time; showing waits for Create() or DoModal(), so the window cannot appear
// before OnInitDialog() has had its turn.
void QdxDialog::setVisible(bool visible)
{
    if (visible && !m_created)
        return;
    QDialog::setVisible(visible);
}

// QDialog's own slots are led into the same handlers as the buttons, so ending through them also
// goes through the validation in OnOK().
void QdxDialog::accept() { OnOK(); }
void QdxDialog::reject() { OnCancel(); }

// The default fills the controls from the dialog's data, and returning true asks for the focus on
// the first tab stop. An override that still wants the data loaded has to call this or
// UpdateData(false).
bool QdxDialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void QdxDialog::DoDataExchange(DataExchange &) {}

void QdxDialog::OnOK()
{
    // When the exchange fails the dialog stays open and the operator can correct the entry.
    if (UpdateData(true))
        EndDialog(IDOK);
}

void QdxDialog::OnCancel() { EndDialog(IDCANCEL); }
void QdxDialog::OnClose() { OnCancel(); }
void QdxDialog::OnTimer(int) {}
bool QdxDialog::PreTranslateMessage(QKeyEvent *) { return false; }

void QdxDialog::OnSysCommand(int command)
{
    // The low four bits are dropped before the comparison. close() then goes through closeEvent()
    // to OnClose(), the same way as the close box.
    if ((command & 0xFFF0) == SC_CLOSE)
        close();
}

// true moves data from the controls into the dialog and checks it, false fills the controls. The
// work is done in DoDataExchange(), and the result is false if the exchange was marked as failed.
bool QdxDialog::UpdateData(bool saveAndValidate)
{
    DataExchange dx(this, saveAndValidate);
    DoDataExchange(dx);
    return !dx.failed();
}

// One handler per id: registering again replaces the earlier one.
void QdxDialog::onClicked(int id, std::function<void()> handler) { m_clicked[id] = std::move(handler); }

void QdxDialog::onClickedRange(int first, int last, std::function<void(int)> handler)
{
    m_clickRanges.push_back({first, last, std::move(handler)});
}

void QdxDialog::onSelChange(int id, std::function<void()> handler) { m_selChange[id] = std::move(handler); }
void QdxDialog::onEditChange(int id, std::function<void()> handler) { m_editChange[id] = std::move(handler); }

// A handler for the exact id wins over a range, and a range over the defaults for IDOK and
// IDCANCEL. With ranges 100 to 110 and then 105 to 120, id 107 goes to the first one registered. A
// handler set for IDOK must call OnOK() itself if the dialog is to end that way.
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

void QdxDialog::SetTimer(int id, int ms)
{
    // A reference into the map, so the timer made below is stored under its id. A later call with
    // the same id reuses that timer and restarts it with the new interval.
    QTimer *&timer = m_timers[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, id] { OnTimer(id); });
    }
    // Repeats until KillTimer(); an interval of zero or less is raised to 1 ms.
    timer->start(qMax(1, ms));
}

void QdxDialog::KillTimer(int id)
{
    // The timer is stopped but kept, ready for the next SetTimer() with this id. An unknown id is
    // ignored.
    if (auto it = m_timers.find(id); it != m_timers.end())
        it->second->stop();
}

bool QdxDialog::isTimerActive(int id) const
{
    auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}

QWidget *QdxDialog::control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

// qobject_cast of a null pointer gives null, so an unknown id falls through all the tests and
// yields an empty string.
QString QdxDialog::controlText(int id) const
{
    QWidget *w = control(id);
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    if (auto *edit = qobject_cast<QTextEdit *>(w))
        return edit->toPlainText();
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return combo->currentText();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *box = qobject_cast<QGroupBox *>(w))
        return box->title();
    return {};
}

// Setting text here runs neither the onEditChange() nor the onSelChange() handlers, as those hang
// on signals for the operator's own changes. An unknown id is ignored.
void QdxDialog::setControlText(int id, const QString &text)
{
    QWidget *w = control(id);
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        edit->setText(text);
    else if (auto *edit = qobject_cast<QTextEdit *>(w))
        edit->setPlainText(text);
    else if (auto *combo = qobject_cast<QComboBox *>(w)) {
        // A list without an edit field can only show one of its items. Text that matches none
        // gives index -1 and so clears the selection.
        if (combo->isEditable())
            combo->setEditText(text);
        else
            combo->setCurrentIndex(combo->findText(text));
    } else if (auto *button = qobject_cast<QAbstractButton *>(w))
        button->setText(text);
    else if (auto *label = qobject_cast<QLabel *>(w))
        label->setText(text);
    else if (auto *box = qobject_cast<QGroupBox *>(w))
        box->setTitle(text);
}

bool QdxDialog::isChecked(int id) const
{
    // An id that gives no button counts as unchecked.
    auto *button = control<QAbstractButton>(id);
    return button != nullptr && button->isChecked();
}

void QdxDialog::setChecked(int id, bool checked)
{
    if (auto *button = control<QAbstractButton>(id))
        button->setChecked(checked);
}

void QdxDialog::enableControl(int id, bool enable)
{
    if (QWidget *w = control(id))
        w->setEnabled(enable);
}

void QdxDialog::showControl(int id, bool show)
{
    if (QWidget *w = control(id))
        w->setVisible(show);
}

// Climbs from any widget to the direct child of the dialog that contains it, so the line edit
// inside a combo box gives the combo box's id. The result is 0 for null, for the dialog itself and
// for a control without an id.
int QdxDialog::controlIdOf(const QWidget *w) const
{
    for (; w != nullptr && w != this; w = w->parentWidget()) {
        if (w->parentWidget() == this) {
            for (const auto &[id, widget] : m_controls) {
                if (widget == w)
                    return id;
            }
            return 0;
        }
    }
    return 0;
}

int QdxDialog::focusedControlId() const { return controlIdOf(focusWidget()); }

// The focus is set after the box has closed, when the dialog can be active again. A line edit also
// gets its text selected, so that typing replaces the rejected entry.
void QdxDialog::promptField(int id, const QString &prompt)
{
    qdxMessageBox(this, prompt, {}, MB_OK | MB_ICONWARNING);
    if (QWidget *w = control(id)) {
        w->setFocus(Qt::OtherFocusReason);
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            edit->selectAll();
    }
}

void QdxDialog::appendText(int id, const QString &text)
{
    QWidget *w = control(id);
    if (auto *edit = qobject_cast<QTextEdit *>(w)) {
        QTextDocument *doc = edit->document();
        QTextCursor cursor(doc);
        // Insertion takes place at the cursor, so it goes to the end first. This also drops a
        // selection the operator had made, which the insertion would otherwise overwrite.
        cursor.movePosition(QTextCursor::End);
        edit->setTextCursor(cursor);
        const bool undo = doc->isUndoRedoEnabled();
        // Keeps appended text out of the undo history, which would otherwise grow with each call.
        // Switching it off also clears the steps recorded so far.
        doc->setUndoRedoEnabled(false);
        edit->insertPlainText(text);
        doc->setUndoRedoEnabled(undo);
        // Scrolling waits for the next turn of the event loop, when the layout has taken in the
        // new text and the scroll bar's maximum is up to date. With the edit as context, the call
        // is dropped if the edit is deleted first.
        QTimer::singleShot(0, edit,
                           [edit] { edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum()); });
    } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        edit->setText(edit->text() + text);
    }
}

void QdxDialog::moveToBottom() { lower(); }

void QdxDialog::addSystemMenuSeparator()
{
    if (m_sysMenu != nullptr)
        m_sysMenu->addSeparator();
}

void QdxDialog::addSystemMenuItem(int command, const QString &text)
{
    if (m_sysMenu == nullptr)
        return;
    QAction *action = m_sysMenu->addAction(text);
    action->setData(command);
    connect(action, &QAction::triggered, this, [this, command] { OnSysCommand(command); });
}

void QdxDialog::showSystemMenu(const QPoint &globalPos)
{
    // popup() returns at once; the chosen item arrives later through its action's triggered
    // signal.
    if (m_sysMenu != nullptr)
        m_sysMenu->popup(globalPos);
}

// Returns true when the key is used up and false when the focus widget should still get it. The
// order is fixed: PreTranslateMessage() sees each key first and can take even Enter and Esc away
// from the rules below.
bool QdxDialog::routeKey(QKeyEvent *event, QWidget *target)
{
    if (PreTranslateMessage(event))
        return true;
    if (isEscapeKey(event)) {
        // Called directly and not through dispatchClicked(), so a handler registered for IDCANCEL
        // does not run on Esc; an override of OnCancel() does.
        OnCancel();
        return true;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        auto *edit = qobject_cast<QTextEdit *>(control(controlIdOf(target)));
        const ControlTemplate *c = m_template != nullptr ? m_template->control(controlIdOf(target)) : nullptr;
        if (edit != nullptr && !edit->isReadOnly() && c != nullptr && (c->style & StMultiLine)) {
            edit->insertPlainText(QStringLiteral("\n")); // Ctrl+Enter breaks the line in any multi-line edit
            return true;
        }
        return false;
    }
    if (isEnterKey(event)) {
        QWidget *ctl = control(controlIdOf(target));
        // A focused push button takes Enter ahead of the default button. If it is disabled the key
        // is still used up, so the default button is not pressed in its place.
        if (auto *button = qobject_cast<QPushButton *>(ctl)) {
            if (button->isEnabled())
                button->click();
            return true;
        }
        if (auto *edit = qobject_cast<QTextEdit *>(ctl)) {
            // Only a multi-line edit that wants Return takes it as a line
            // break; in any other Ctrl+Enter breaks the line (above).
            const ControlTemplate *c = m_template != nullptr ? m_template->control(controlIdOf(ctl)) : nullptr;
            if (!edit->isReadOnly() && c != nullptr && (c->style & StMultiLine) && (c->style & StWantReturn))
                return false;
        }
        // The default button is clicked like any other, so its own handler runs. If it is disabled
        // Enter does nothing; OnOK() is called directly only when the template has no default
        // button.
        if (m_defaultButton != nullptr) {
            if (m_defaultButton->isEnabled())
                m_defaultButton->click();
        } else {
            OnOK();
        }
        return true;
    }
    if (isAltKey(event, Qt::Key_Space)) {
        // Opens at the top left corner of the client area; without a system menu the key is used
        // up all the same.
        showSystemMenu(mapToGlobal(QPoint(0, 0)));
        return true;
    }
    if (isAltKey(event, Qt::Key_F4)) {
        close();
        return true;
    }
    return false;
}

// QDialog's version is not called, so its built-in handling of Enter and Esc does not compete with
// routeKey().
void QdxDialog::keyPressEvent(QKeyEvent *event)
{
    // Enter, Esc and the Alt keys that were aimed past the focus widget (the
    // router passed them by); everything else has been routed already.
    if (isEnterKey(event) || isEscapeKey(event) || isAltKey(event, Qt::Key_Space) || isAltKey(event, Qt::Key_F4)) {
        // The focus widget is passed as the target, so a key sent to the dialog itself has the
        // same effect as one typed into that control.
        QWidget *focus = focusWidget();
        if (routeKey(event, focus != nullptr ? focus : this)) {
            event->accept();
            return;
        }
    }
    event->ignore();
}

void QdxDialog::closeEvent(QCloseEvent *event)
{
    // The window stays unless OnClose() ends the dialog (the default does).
    event->ignore();
    OnClose();
}

// Reached by a right click on the dialog's background or on a control that passes the event on;
// controls with a context menu of their own keep it.
void QdxDialog::contextMenuEvent(QContextMenuEvent *event)
{
    showSystemMenu(event->globalPos());
    event->accept();
}
