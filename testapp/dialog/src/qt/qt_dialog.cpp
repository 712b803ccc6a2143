// The Qt backend of the dialog layer: each QdxDialog's window is a
// QdxQtWindow (a QDialog) built from its template.
#include "qt_window.h"

#include <QApplication>
#include <QButtonGroup>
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
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextEdit>
#include <QTimer>
#include <QValidator>

#include "dialog/qt_backend.h"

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
    // The QPointers turn null when a widget is destroyed, so an entry left behind by a dead box
    // cannot point at freed memory.
    static std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> blocks;
    return blocks;
}

// The latest box that holds `window` back, or nullptr.
QWidget *blockerOf(const QWidget *window)
{
    // Searched from the back because boxes can be stacked on one owner: the newest is the one the
    // operator has to answer. Entries whose box is gone are skipped.
    const auto &blocks = ownerBlocks();
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        if (it->first == window && it->second != nullptr)
            return it->second;
    }
    return nullptr;
}

// Tells what the operator did from what the program does itself; only the former is held back
// while a box is up.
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
        // spontaneous() is true for events that came in from the window system, so events the
        // program sends to a held window still arrive.
        return event->spontaneous();
    // Qt makes this event itself out of a key press, so its origin says nothing and it always
    // counts as input.
    case QEvent::Shortcut: // a mnemonic
        return true;
    default:
        return false;
    }
}

// Declared here because runOwnerModal() needs it before the router class is defined.
void installKeyRouter();

// Shows `window` and runs an event loop until it is hidden or destroyed,
// holding back the input of `owner` (a window) meanwhile.
void runOwnerModal(QWidget *window, QWidget *owner)
{
    // The entry in ownerBlocks() has an effect only through the router, so that must be in place
    // first.
    installKeyRouter();
    // Either window may be destroyed while the loop runs; the guards are tested before the windows
    // are touched again.
    QPointer<QWidget> guard(window);
    QPointer<QWidget> ownerGuard(owner);
    // Entered before the window is shown, so that no input slips through to the owner in between.
    ownerBlocks().emplace_back(owner, window);
    QEventLoop loop;
    struct HideWatcher : QObject {
        QEventLoop *loop;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Hide)
                loop->quit();
            // The watcher only looks on; the window must still get its Hide event.
            return false;
        }
    } watcher;
    watcher.loop = &loop;
    window->installEventFilter(&watcher);
    // Covers a window that is deleted without a Hide event reaching the watcher.
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    // Qt's own modality would block more windows than the owner; here ownerBlocks() does the
    // holding.
    window->setWindowModality(Qt::NonModal);
    window->show();
    window->activateWindow();
    // A handler run by show() may already have hidden the window. No further Hide would come then,
    // and the loop would not end.
    if (window->isVisible())
        loop.exec(QEventLoop::DialogExec);
    if (guard != nullptr)
        window->removeEventFilter(&watcher);
    auto &blocks = ownerBlocks();
    for (auto it = blocks.begin(); it != blocks.end();) {
        // Drops this box's entry and those of boxes that no longer exist. If this window was
        // destroyed, `guard` is null and both tests ask for the same thing. Entries of other boxes
        // still up remain.
        if (it->second == guard || it->second == nullptr)
            it = blocks.erase(it);
        else
            ++it;
    }
    // The owner gets the activation back unless another box still holds it.
    if (ownerGuard != nullptr && ownerGuard->isVisible() && blockerOf(ownerGuard) == nullptr)
        ownerGuard->activateWindow();
}

// Texts of the dialog layer are UTF-8, which is what fromStdString() expects.
QString qs(const std::string &text) { return QString::fromStdString(text); }

} // namespace

// ---------------------------------------------------------------------------
// Message boxes

int backendMessageBox(QdxDialog *ownerDialog, const std::string &text, const std::string &caption, int type)
{
    // `parent` may be null, for no owner or an owner without a window. The box is then parented to
    // the active window, but `owner` stays null, which selects the application-wide wait below.
    QWidget *parent = ownerDialog != nullptr ? qtDialog(*ownerDialog) : nullptr;
    QWidget *owner = parent != nullptr ? parent->window() : nullptr;
    // The parent may be destroyed while the box is up and take the box along; the QPointer shows
    // that afterwards.
    QPointer<QMessageBox> box = new QMessageBox(parent != nullptr ? parent : QApplication::activeWindow());
    box->setWindowTitle(qs(caption));
    // Keeps Qt from reading characters such as < in a message as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(qs(text));
    // `type` carries two choices: the icon in bits 4 to 7 and the button set in bits 0 to 3. Each
    // switch masks out its own part.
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
    // The order in this list has a meaning: the first button is the default, the last one answers
    // Esc and also stands for a box that ends without a click.
    std::vector<std::pair<QPushButton *, int>> buttons;
    auto add = [&](int textId, QMessageBox::ButtonRole role, int result) {
        buttons.emplace_back(box->addButton(qs(loadString(textId)), role), result);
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
    // Esc therefore gives IDNO in a yes/no box, and IDOK in a box whose single button is first and
    // last at once.
    box->setEscapeButton(buttons.back().first);
    if (owner != nullptr)
        runOwnerModal(box, owner);
    else
        box->exec(); // no owner: the whole application waits
    // Holds if the box was destroyed during the loop or no button was clicked.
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

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter on the application also sees events for objects that are not widgets. They are
        // passed on, which makes the cast below valid.
        if (!watched->isWidgetType())
            return false;
        auto *target = static_cast<QWidget *>(watched);
        // Comes before the key handling, so that a held window does not get keys through the
        // dialog's routing either.
        if (isOperatorInput(event)) {
            if (QWidget *box = blockerOf(target->window())) {
                if (event->type() == QEvent::MouseButtonPress) {
                    box->raise(); // the operator is shown what holds the window
                    box->activateWindow();
                }
                // Returning true stops delivery, and the ignored state tells Qt that a close
                // request was refused.
                event->ignore(); // a close box press leaves the window open
                return true;
            }
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        // Windows of other classes, such as message boxes, keep Qt's own key handling.
        auto *dialog = qobject_cast<QdxQtWindow *>(target->window());
        if (dialog == nullptr)
            return false;
        // Only the first receiver: the focus widget, or the dialog itself when
        // nothing in it has the focus.  A key that a control passes on to its
        // parents has been routed already.  Enter and Esc sent past the focus
        // reach QdxQtWindow::keyPressEvent.
        QWidget *focus = dialog->focusWidget();
        if (target != focus && !(focus == nullptr && target == dialog))
            return false;
        return dialog->routeKey(static_cast<QKeyEvent *>(event), target);
    }
};

namespace {

void installKeyRouter()
{
    // The router belongs to qApp and dies with it; the QPointer then turns null and a new
    // application gets a new router. Repeated calls do nothing, as a second filter would be
    // redundant, and without an application there is nothing to filter.
    static QPointer<DlgKeyRouter> router;
    if (router != nullptr || qApp == nullptr)
        return;
    router = new DlgKeyRouter(qApp);
    qApp->installEventFilter(router);
}

bool isEnterKey(const QKeyEvent *e)
{
    // Main and keypad Enter, with or without Shift. Ctrl+Enter is left out because routeKey()
    // gives it a meaning of its own.
    return (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
           (e->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) == 0;
}

bool isEscapeKey(const QKeyEvent *e)
{
    return e->key() == Qt::Key_Escape && (e->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) == 0;
}

bool isAltKey(const QKeyEvent *e, int key)
{
    // Alt must be the one modifier: Alt+Shift+F4 does not match. The keypad flag is masked out
    // because it only tells where the key sits.
    return e->key() == key && (e->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier;
}

// An edit without AUTOHSCROLL takes no more text than its width shows.
class FitWidthValidator : public QValidator {
public:
    // The field is the parent and so deletes the validator. The width is passed as a function
    // because it is not yet known when the control is built.
    FitWidthValidator(QWidget *field, std::function<int()> available)
        : QValidator(field), m_field(field), m_available(std::move(available))
    {}

    State validate(QString &input, int &) const override
    {
        // Measures pixels, not characters, so more narrow letters fit than wide ones. Invalid
        // makes the line edit refuse the keystroke.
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
    // Example: a field 100 wide with a frame of 2 and no text margins leaves 100 - 4 - 0 - 0 - 4 -
    // 1 = 91 pixels.
    const QMargins m = edit->textMargins();
    int frame = 0;
    if (edit->hasFrame())
        frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    return fieldWidth - 2 * frame - m.left() - m.right() - 2 * 2 - 1;
}

QString mapFontFamily(const QString &family)
{
    // The usual Windows dialog fonts, and an empty name, are replaced by one fixed family; other
    // names pass through unchanged.
    static const QStringList windowsDialogFonts = {"MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "SimSun",
                                                   QString::fromUtf8("宋体")};
    return windowsDialogFonts.contains(family, Qt::CaseInsensitive) || family.isEmpty()
               ? QStringLiteral("WenQuanYi Micro Hei")
               : family;
}

// Adding half the divisor rounds to the nearest pixel: 7 units at a base of 6 with 4 per base give
// (42 + 2) / 4 = 11 for the exact 10.5.
int roundUnits(int units, int base, int perBase) { return (units * base + perBase / 2) / perBase; }

} // namespace

// ---------------------------------------------------------------------------
// The window

namespace {

// The window of `dlg`, or nullptr when its owner's window took it along.
QdxQtWindow *win(const QdxDialog *dlg)
{
    // The QPointer in Impl turns null when the owner's window deletes this one as its child, so
    // the methods below ask here on each call instead of keeping the window.
    return dlg != nullptr && dlg->impl() != nullptr ? dlg->impl()->window.data() : nullptr;
}

DlgRect toDlgRect(const QRect &r) { return DlgRect{r.x(), r.y(), r.width(), r.height()}; }

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height.
// With a base of 6 by 13, the units 7, 7, 50, 14 become x 11, y 11, width 75 and height 23.
QRect mapUnits(const QSize &base, const DlgRect &du)
{
    const int bx = base.width();
    const int by = base.height();
    return QRect(roundUnits(du.x, bx, 4), roundUnits(du.y, by, 8), roundUnits(du.width, bx, 4),
                 roundUnits(du.height, by, 8));
}

// The virtual-key code of a Qt key (0 for a key without one).
int virtualKey(int key)
{
    // Letters, digits and function keys are contiguous in Qt's numbering, so an offset is enough;
    // letters give their upper-case code whatever the Shift state.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as a key of its own. It maps to the same code as Tab, and the Shift bit
    // from keyModifiers() tells them apart.
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_Alt:
        return VK_MENU;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Insert:
        return VK_INSERT;
    case Qt::Key_Delete:
        return VK_DELETE;
    default:
        return 0;
    }
}

unsigned keyModifiers(Qt::KeyboardModifiers m)
{
    // Modifiers other than these three, such as the keypad flag, are dropped.
    unsigned bits = 0;
    if (m & Qt::ShiftModifier)
        bits |= KeyShift;
    if (m & Qt::ControlModifier)
        bits |= KeyControl;
    if (m & Qt::AltModifier)
        bits |= KeyAlt;
    return bits;
}

} // namespace

QdxQtWindow::QdxQtWindow(QdxDialog *dialog, QWidget *parent) : QDialog(parent), m_dialog(dialog) {}

QdxQtWindow::~QdxQtWindow() = default;

QWidget *QdxQtWindow::control(int id) const
{
    // Finds controls that were entered under a number; one built with kNoControlId is not in the
    // map.
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void QdxQtWindow::clicked(int id)
{
    // Signals of the widgets come in through this and the next two methods; without a dialog
    // object they are dropped.
    if (m_dialog != nullptr)
        QdxDialog::Impl::clicked(*m_dialog, id);
}

void QdxQtWindow::selChange(int id)
{
    if (m_dialog != nullptr)
        QdxDialog::Impl::selChange(*m_dialog, id);
}

void QdxQtWindow::editChange(int id)
{
    if (m_dialog != nullptr)
        QdxDialog::Impl::editChange(*m_dialog, id);
}

// ---------------------------------------------------------------------------
// Controls: one builder per kind of control.  Each makes the widget of a
// template entry and may adjust the rectangle it gets (r, in pixels).

class ControlBuilders {
public:
    using Build = QWidget *(*)(QdxQtWindow &dlg, const ControlTemplate &c, QRect &r);

    // A new kind needs a case here: createControl() calls the result without testing it.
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
    static QWidget *edit(QdxQtWindow &dlg, const ControlTemplate &c, QRect &)
    {
        auto *edit = new QLineEdit(&dlg);
        edit->setFrame(c.style & StBorder);
        edit->setReadOnly(c.style & StReadOnly);
        // A read-only field takes the window's background colour, so that it does not look like
        // one to type in.
        if (c.style & StReadOnly) {
            QPalette p = edit->palette();
            p.setColor(QPalette::Base, p.color(QPalette::Window));
            edit->setPalette(p);
        }
        // Installed at build time, before createControl() sets the geometry. The lambda therefore
        // asks for the width at each check.
        if (!(c.style & StAutoHScroll)) {
            edit->setValidator(new FitWidthValidator(edit, [edit] { return lineEditTextWidth(edit, edit->width()); }));
        }
        edit->setText(qs(c.text));
        return edit;
    }

    static QWidget *richEdit(QdxQtWindow &dlg, const ControlTemplate &c, QRect &)
    {
        auto *edit = new QTextEdit(&dlg);
        // Pasted text loses its formatting, so the field holds plain text only.
        edit->setAcceptRichText(false);
        edit->setReadOnly(c.style & StReadOnly);
        // Tab moves on to the next control instead of being typed into the text.
        edit->setTabChangesFocus(true);
        if (!(c.style & StBorder))
            edit->setFrameShape(QFrame::NoFrame);
        edit->setHorizontalScrollBarPolicy((c.style & StHScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        edit->setVerticalScrollBarPolicy((c.style & StVScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        // Without AUTOHSCROLL lines wrap at the widget's width; with it they run on to the right.
        edit->setLineWrapMode((c.style & StAutoHScroll) ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
        edit->setPlainText(qs(c.text));
        return edit;
    }

    static QWidget *text(QdxQtWindow &dlg, const ControlTemplate &c, QRect &)
    {
        auto *label = new QLabel(&dlg);
        // Keeps Qt from guessing that a label text is rich text.
        label->setTextFormat(Qt::PlainText);
        label->setText(qs(c.text));
        label->setAlignment((c.kind == ControlKind::RText ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
        return label;
    }

    static QWidget *icon(QdxQtWindow &dlg, const ControlTemplate &c, QRect &r)
    {
        auto *label = new QLabel(&dlg);
        // The control's text is the icon's number in decimal; atoi() gives 0 for a text that does
        // not start with one.
        label->setPixmap(loadIcon(std::atoi(c.text.c_str())).pixmap(32, 32));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Grows the rectangle where it is smaller than the picture: 20 by 20 becomes 32 by 32, and
        // 40 by 20 becomes 40 by 32.
        r.setSize(r.size().expandedTo(QSize(32, 32)));
        return label;
    }

    static QWidget *groupBox(QdxQtWindow &dlg, const ControlTemplate &c, QRect &)
    {
        return new QGroupBox(qs(c.text), &dlg);
    }

    static QWidget *checkBox(QdxQtWindow &dlg, const ControlTemplate &c, QRect &)
    {
        auto *box = new QCheckBox(qs(c.text), &dlg);
        // clicked() is not emitted by setChecked(), so filling a dialog from data does not run the
        // click handler. The number is copied into the lambda, and passing the window as context
        // ends the connection with it.
        QObject::connect(box, &QCheckBox::clicked, &dlg, [&dlg, id = c.id] { dlg.clicked(id); });
        return box;
    }

    static QWidget *pushButton(QdxQtWindow &dlg, const ControlTemplate &c, QRect &)
    {
        auto *button = new QPushButton(qs(c.text), &dlg);
        // In a QDialog, push buttons are auto-default, and one that got the focus would take over
        // the default look. Enter is decided in routeKey() instead.
        button->setAutoDefault(false);
        if (c.kind == ControlKind::DefPushButton) {
            button->setDefault(true);
            // routeKey() clicks this button on Enter. If a template has several, the last one
            // built is kept.
            dlg.m_defaultButton = button;
        }
        QObject::connect(button, &QPushButton::clicked, &dlg, [&dlg, id = c.id] { dlg.clicked(id); });
        return button;
    }

    static QWidget *comboBox(QdxQtWindow &dlg, const ControlTemplate &c, QRect &r)
    {
        auto *combo = new QComboBox(&dlg);
        const bool editable = c.kind == ControlKind::DropDown;
        combo->setEditable(editable);
        // Text typed into an editable box is not added to its list.
        combo->setInsertPolicy(QComboBox::NoInsert);
        for (const std::string &item : c.items)
            combo->addItem(qs(item));
        // Qt selects the first item added to an empty list; the box should start without a
        // selection.
        combo->setCurrentIndex(-1);
        // The template's height is the height with the list dropped down.
        const int closed = qMin(r.height(), combo->sizeHint().height());
        const int itemHeight = qMax(1, QFontMetrics(dlg.font()).height());
        // Example: a height of 100, a closed height of 24 and a font height of 15 give (100 - 24)
        // / 15 = 5 visible items. A template height too small for a list still gives one.
        combo->setMaxVisibleItems(qMax(1, (r.height() - closed) / itemHeight));
        r.setHeight(closed);
        const int id = c.id;
        // activated() comes from the operator's choice, not from setCurrentIndex(), so the
        // program's own selections do not call the handler.
        QObject::connect(combo, &QComboBox::activated, &dlg, [&dlg, id] { dlg.selChange(id); });
        if (!editable)
            return combo;
        // An editable box has a completer by default, which would finish the operator's text while
        // typing.
        combo->setCompleter(nullptr);
        QLineEdit *edit = combo->lineEdit();
        // textEdited() reports typing but not text set by the program.
        QObject::connect(edit, &QLineEdit::textEdited, &dlg, [&dlg, id] { dlg.editChange(id); });
        if (!(c.style & StAutoHScroll)) {
            // The usable width is that of the edit part alone, without the arrow, so the style is
            // asked for it at each check. initFrom() fills in the general state only; the
            // combo-specific fields are set by hand.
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
// ---------------------------------------------------------------------------
// The dialog

namespace {

QWidget *createControl(QdxQtWindow &w, const ControlTemplate &c, const QSize &base)
{
    QRect r = mapUnits(base, c.rect);
    // The builder may change `r`, as icons and combo boxes do, so the geometry is set after it.
    QWidget *widget = ControlBuilders::of(c.kind)(w, c, r);
    widget->setGeometry(r);
    if (c.style & StDisabled)
        widget->setEnabled(false);
    // An explicit hide() keeps the control hidden when the window is shown later.
    if (!(c.style & StVisible))
        widget->hide();
    // Widgets that take no focus at all, such as labels, stay that way. Without TABSTOP a control
    // can still be reached by clicking but not by Tab.
    if (widget->focusPolicy() != Qt::NoFocus)
        widget->setFocusPolicy((c.style & StTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
    return widget;
}

void buildFromTemplate(QdxQtWindow &w, const DialogTemplate &tpl, QSize *baseUnits, std::map<int, QWidget *> *controls,
                       QMenu **sysMenu)
{
    QFont font;
    font.setFamilies({mapFontFamily(qs(tpl.fontFamily)), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPointSize(tpl.pointSize);
    // Must precede the controls: they inherit this font, and the combo box builder measures it.
    w.setFont(font);
    const QFontMetrics fm(font);
    // The base width is the average of the 52 letters, rounded: 340 pixels give (340 + 26) / 52 =
    // 7. The base height is the line height, and all rectangles of the template scale with these
    // two.
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    *baseUnits = QSize((fm.horizontalAdvance(alphabet) + 26) / 52, fm.height());

    // CustomizeWindowHint turns off the default decorations, so that just those named by the
    // template's style are asked for.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (tpl.style & StCaption)
        flags |= Qt::WindowTitleHint;
    if (tpl.style & StSysMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    w.setWindowFlags(flags);
    w.setWindowTitle(qs(tpl.caption));
    // Takes the size only; the template's position is used later by place().
    w.setFixedSize(mapUnits(*baseUnits, DlgRect{0, 0, tpl.rect.width, tpl.rect.height}).size());

    if (tpl.style & StSysMenu)
        *sysMenu = new QMenu(&w);

    std::vector<QWidget *> groupBoxes;
    // Qt's Tab order follows the order of creation, so the template's order is also the order for
    // the keyboard.
    for (const ControlTemplate &c : tpl.controls) {
        QWidget *widget = createControl(w, c, *baseUnits);
        if (c.kind == ControlKind::GroupBox)
            groupBoxes.push_back(widget);
        if (c.id != kNoControlId) {
            widget->setObjectName(QString::number(c.id));
            controls->emplace(c.id, widget);
        }
    }
    // Moves the frames beneath the other controls. A group box that comes late in the template
    // would otherwise lie on top of the controls it encloses and take their clicks.
    for (QWidget *box : groupBoxes)
        box->lower();
}

// Places `w` at its template's position relative to `owner`'s client area.
void place(QdxQtWindow &w, const DialogTemplate *tpl, const QSize &base, QWidget *owner)
{
    if (tpl == nullptr)
        return;
    // mapToGlobal() of the point 0, 0 is the corner of the owner's client area, below its title
    // bar. Without an owner the position counts from the screen's origin.
    const QPoint origin = owner != nullptr ? owner->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
    w.move(origin + mapUnits(base, tpl->rect).topLeft());
}

void focusFirstTabStop(QdxQtWindow &w, const DialogTemplate *tpl)
{
    if (tpl == nullptr)
        return;
    for (const ControlTemplate &c : tpl->controls) {
        QWidget *widget = w.control(c.id);
        // isHidden() is asked rather than isVisible() because the window itself is not shown yet,
        // and until then no child counts as visible.
        if (widget != nullptr && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && !widget->isHidden()) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

} // namespace

// Builds the window with its controls but neither shows it nor calls OnInitDialog(). That virtual
// call has to wait for Create() or DoModal(), when the derived object is complete.
QdxDialog::QdxDialog(int templateId, QdxDialog *owner)
    : m_templateId(templateId), m_template(findDialogTemplate(templateId)), m_impl(std::make_unique<Impl>())
{
    installKeyRouter();
    auto *w = new QdxQtWindow(this, owner != nullptr ? qtDialog(*owner) : nullptr);
    m_impl->window = w;
    w->m_template = m_template;
    // An unknown number leaves an empty window without a template; the code below tests for that.
    if (m_template == nullptr) {
        qWarning("dialog template %d not found", templateId);
        return;
    }
    buildFromTemplate(*w, *m_template, &w->m_baseUnits, &w->m_controls, &w->m_sysMenu);
    if (w->m_sysMenu != nullptr)
        addSystemMenuItem(SC_CLOSE, loadString(IDS_MENU_CLOSE));
}

QdxDialog::~QdxDialog()
{
    // If the owner's window has already deleted this one, win() gives null and nothing is deleted
    // twice.
    if (QdxQtWindow *w = win(this)) {
        w->detach(); // nothing reaches this object from its window any more
        delete w;
    }
}

bool QdxDialog::Create(QdxDialog *owner)
{
    QdxQtWindow *w = win(this);
    // Without an owner argument the parent given to the constructor stays.
    return w != nullptr && qtCreate(*this, owner != nullptr ? qtDialog(*owner) : nullptr);
}

bool qtCreate(QdxDialog &dlg, QWidget *parent)
{
    QdxQtWindow *w = win(&dlg);
    // A dialog is created once; a second call reports failure and does not run OnInitDialog()
    // again.
    if (w == nullptr || w->m_created)
        return false;
    // The flags are passed along because setParent() without them would turn the window into a
    // plain child widget.
    if (parent != nullptr && parent != w->parentWidget())
        w->setParent(parent, w->windowFlags());
    // Must come before OnInitDialog() and show(), as setVisible() refuses to show a window that is
    // not created.
    w->m_created = true;
    place(*w, w->m_template, w->m_baseUnits, w->parentWidget());
    // True asks for the default focus; false means the handler has set the focus itself.
    if (dlg.OnInitDialog())
        focusFirstTabStop(*w, w->m_template);
    // A template without VISIBLE leaves the window hidden until the program shows it.
    if (w->m_template != nullptr && (w->m_template->style & StVisible))
        w->show();
    return true;
}

int QdxDialog::DoModal()
{
    QdxQtWindow *w = win(this);
    if (w == nullptr)
        return 0;
    w->m_created = true;
    // Set before OnInitDialog(), so that an EndDialog() called from there is remembered as
    // pending. The result is cleared as well, so an old one does not return.
    w->m_inModal = true;
    w->m_endPending = false;
    w->m_result = 0;
    QWidget *owner = w->parentWidget() != nullptr ? w->parentWidget() : QApplication::activeWindow();
    // The active window, used when there is no parent, may be this very window; it is not placed
    // relative to itself.
    place(*w, m_template, w->m_baseUnits, owner != w ? owner : nullptr);
    if (OnInitDialog())
        focusFirstTabStop(*w, m_template);
    // If OnInitDialog() has already ended the dialog, the window is not shown and its result is
    // returned at once.
    if (!w->m_endPending) {
        w->m_loopRunning = true;
        if (w->parentWidget() != nullptr)
            runOwnerModal(w, w->parentWidget()->window());
        else
            w->QDialog::exec(); // no owner: the whole application waits
        w->m_loopRunning = false;
    }
    w->m_inModal = false;
    w->m_endPending = false;
    return w->m_result;
}

void QdxDialog::EndDialog(int result)
{
    QdxQtWindow *w = win(this);
    if (w == nullptr)
        return;
    w->m_result = result;
    w->setResult(result);
    // The loop has not started, so there is nothing to hide yet; DoModal() sees the flag and skips
    // the loop.
    if (w->m_inModal && !w->m_loopRunning) {
        w->m_endPending = true;
        return;
    }
    // Hiding also ends QDialog::exec().  QDialog::done() is not used: it
    // would send a close event, which belongs to OnClose().
    w->hide();
}

bool QdxDialog::isCreated() const
{
    QdxQtWindow *w = win(this);
    return w != nullptr && w->m_created;
}

QdxDialog *QdxDialog::owner() const
{
    QdxQtWindow *w = win(this);
    // Gives nullptr also when the parent is a window that does not belong to a QdxDialog.
    return w != nullptr ? qdxDialogOf(w->parentWidget()) : nullptr;
}

void QdxQtWindow::setVisible(bool visible)
{
    // A show before Create() or DoModal() is ignored; hiding always goes through.
    if (visible && !m_created)
        return;
    QDialog::setVisible(visible);
}

void QdxQtWindow::accept()
{
    // QDialog's own accept() is not called: the window stays open unless OnOK() ends the dialog.
    // reject() does the same with OnCancel().
    if (m_dialog != nullptr)
        m_dialog->OnOK();
}

void QdxQtWindow::reject()
{
    if (m_dialog != nullptr)
        m_dialog->OnCancel();
}

void QdxQtWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for example when the window is minimised or
    // restored, and are not reported as showing or hiding.
    if (m_dialog != nullptr && !event->spontaneous())
        m_dialog->OnShowWindow(true);
}

void QdxQtWindow::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    if (m_dialog != nullptr && !event->spontaneous())
        m_dialog->OnShowWindow(false);
}

bool QdxQtWindow::event(QEvent *event)
{
    // Under a repaint limit a repaint that comes too soon waits for its
    // turn; the areas to repaint keep adding up meanwhile, and one repaint
    // draws them.
    if (event->type() == QEvent::UpdateRequest && m_repaintMs > 0) {
        // Before the first repaint the clock is not valid; the full interval is assumed, so that
        // one is drawn at once.
        const qint64 since = m_lastRepaint.isValid() ? m_lastRepaint.elapsed() : m_repaintMs;
        if (since < m_repaintMs) {
            // One waiting timer serves all requests until it fires. With a limit of 100 ms and a
            // repaint 30 ms ago it waits 70 ms.
            if (!m_bRepaintDeferred) {
                m_bRepaintDeferred = true;
                QTimer::singleShot(int(m_repaintMs - since), Qt::PreciseTimer, this, [this] {
                    m_bRepaintDeferred = false;
                    // Asks for the repaint again, behind other posted events of normal priority.
                    // When it arrives it takes this same path and is drawn if the interval has
                    // passed.
                    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
                });
            }
            // Swallows the request; passing it to QDialog would paint now.
            return true;
        }
        // Started before the painting, so the interval counts from one start to the next.
        m_lastRepaint.start();
    }
    return QDialog::event(event);
}

void QdxDialog::SetTimer(int id, int ms)
{
    QdxQtWindow *w = win(this);
    if (w == nullptr)
        return;
    // The reference is to the map's entry, which is null on first use. Later calls with the same
    // number restart the same timer with the new interval.
    QTimer *&timer = w->m_timers[id];
    if (timer == nullptr) {
        timer = new QTimer(w);
        timer->setTimerType(Qt::PreciseTimer);
        // The dialog is looked up when the timer fires, not when it is set, and the connection
        // ends with the window.
        QObject::connect(timer, &QTimer::timeout, w, [w, id] {
            if (w->dialog() != nullptr)
                w->dialog()->OnTimer(id);
        });
    }
    timer->start(qMax(1, ms));
}

void QdxDialog::KillTimer(int id)
{
    QdxQtWindow *w = win(this);
    if (w == nullptr)
        return;
    if (auto it = w->m_timers.find(id); it != w->m_timers.end())
        it->second->stop();
}

bool QdxDialog::isTimerActive(int id) const
{
    QdxQtWindow *w = win(this);
    if (w == nullptr)
        return false;
    auto it = w->m_timers.find(id);
    return it != w->m_timers.end() && it->second->isActive();
}

bool QdxDialog::hasControl(int id) const { return qtControl(*this, id) != nullptr; }

std::string QdxDialog::controlText(int id) const
{
    QWidget *w = qtControl(*this, id);
    QString text;
    // The order of these tests does not matter, as no widget is of two of the types. A number
    // without a control gives an empty text.
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        text = edit->text();
    else if (auto *edit = qobject_cast<QTextEdit *>(w))
        text = edit->toPlainText();
    else if (auto *combo = qobject_cast<QComboBox *>(w))
        text = combo->currentText();
    else if (auto *button = qobject_cast<QAbstractButton *>(w))
        text = button->text();
    else if (auto *label = qobject_cast<QLabel *>(w))
        text = label->text();
    else if (auto *box = qobject_cast<QGroupBox *>(w))
        text = box->title();
    return text.toStdString();
}

void QdxDialog::setControlText(int id, const std::string &utf8)
{
    QWidget *w = qtControl(*this, id);
    const QString text = qs(utf8);
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        edit->setText(text);
    else if (auto *edit = qobject_cast<QTextEdit *>(w))
        edit->setPlainText(text);
    else if (auto *combo = qobject_cast<QComboBox *>(w)) {
        // A drop-down list has no free text, so the item with this text is selected. If there is
        // none, findText() gives -1 and the selection is cleared.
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
    auto *button = qtControl<QAbstractButton>(*this, id);
    return button != nullptr && button->isChecked();
}

void QdxDialog::setChecked(int id, bool checked)
{
    // Does not emit clicked(), so the dialog's click handler is not run.
    if (auto *button = qtControl<QAbstractButton>(*this, id))
        button->setChecked(checked);
}

void QdxDialog::enableControl(int id, bool enable)
{
    if (QWidget *w = qtControl(*this, id))
        w->setEnabled(enable);
}

bool QdxDialog::isControlEnabled(int id) const
{
    QWidget *w = qtControl(*this, id);
    // Also false while the whole window is disabled, since Qt passes that state down to the
    // controls.
    return w != nullptr && w->isEnabled();
}

void QdxDialog::showControl(int id, bool show)
{
    if (QWidget *w = qtControl(*this, id))
        w->setVisible(show);
}

bool QdxDialog::isControlVisible(int id) const
{
    QWidget *w = qtControl(*this, id);
    // Tells whether the control itself is hidden, so the answer is right even before the window is
    // shown.
    return w != nullptr && !w->isHidden();
}

int QdxQtWindow::controlIdOf(const QWidget *w) const
{
    // Climbs from an inner widget to the direct child of the window. The line edit inside a combo
    // box thus gives the combo box's number.
    for (; w != nullptr && w != this; w = w->parentWidget()) {
        if (w->parentWidget() == this) {
            for (const auto &[id, widget] : m_controls) {
                if (widget == w)
                    return id;
            }
            // A direct child that has no number of its own.
            return 0;
        }
    }
    return 0;
}

int QdxDialog::focusedControlId() const
{
    QdxQtWindow *w = win(this);
    return w != nullptr ? w->controlIdOf(w->focusWidget()) : 0;
}

void QdxDialog::focusControl(int id)
{
    if (QWidget *w = qtControl(*this, id)) {
        w->setFocus(Qt::OtherFocusReason);
        // Selects the whole text of a single-line edit, so that typing replaces it; in other
        // controls the selection is left alone.
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            edit->selectAll();
    }
}

void QdxDialog::appendText(int id, const std::string &utf8)
{
    QWidget *w = qtControl(*this, id);
    const QString text = qs(utf8);
    if (auto *edit = qobject_cast<QTextEdit *>(w)) {
        QTextDocument *doc = edit->document();
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        edit->setTextCursor(cursor);
        // The insertion is not recorded for undo, so a long log does not pile up undo steps.
        // Disabling also clears the steps recorded so far.
        const bool undo = doc->isUndoRedoEnabled();
        doc->setUndoRedoEnabled(false);
        edit->insertPlainText(text);
        doc->setUndoRedoEnabled(undo);
        // The scroll range may not yet include the new text; the scroll is put off until the event
        // loop runs. The edit as context cancels it if the edit is gone by then.
        QTimer::singleShot(0, edit,
                           [edit] { edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum()); });
    } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        edit->setText(edit->text() + text);
    }
}

void QdxDialog::groupButtons(int first, int last)
{
    // Unchecking a box that has no group makes Qt search every control of
    // the window for its siblings; a group keeps its own list.
    QdxQtWindow *w = win(this);
    if (w == nullptr)
        return;
    auto *group = new QButtonGroup(w);
    // The group is for speed only; an exclusive one would let just a single box be checked.
    group->setExclusive(false);
    // Both ends belong to the range. Numbers in it without a check box are skipped.
    for (int id = first; id <= last; ++id) {
        if (auto *box = qtControl<QCheckBox>(*this, id))
            group->addButton(box);
    }
}

int QdxDialog::comboItemCount(int id) const
{
    auto *combo = qtControl<QComboBox>(*this, id);
    return combo != nullptr ? combo->count() : 0;
}

void QdxDialog::comboAddItem(int id, const std::string &text)
{
    if (auto *combo = qtControl<QComboBox>(*this, id)) {
        // A combo box selects the first item added to an empty list.
        const int selected = combo->currentIndex();
        combo->addItem(qs(text));
        // Puts the former selection back, which is -1 if there was none.
        combo->setCurrentIndex(selected);
    }
}

std::string QdxDialog::comboItemText(int id, int index) const
{
    auto *combo = qtControl<QComboBox>(*this, id);
    return combo != nullptr ? combo->itemText(index).toStdString() : std::string();
}

int QdxDialog::comboSelection(int id) const
{
    auto *combo = qtControl<QComboBox>(*this, id);
    return combo != nullptr ? combo->currentIndex() : -1;
}

void QdxDialog::setComboSelection(int id, int index)
{
    if (auto *combo = qtControl<QComboBox>(*this, id)) {
        // An index outside the list clears the selection instead of being passed on.
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
        // Sets the edit field too, so that text typed before does not stay beside the new
        // selection.
        if (combo->isEditable() && index >= 0 && index < combo->count())
            combo->setEditText(combo->itemText(index));
    }
}

std::string QdxDialog::windowTitle() const
{
    QdxQtWindow *w = win(this);
    return w != nullptr ? w->windowTitle().toStdString() : std::string();
}

void QdxDialog::setWindowTitle(const std::string &title)
{
    if (QdxQtWindow *w = win(this))
        w->setWindowTitle(qs(title));
}

void QdxDialog::show()
{
    if (QdxQtWindow *w = win(this))
        w->show();
}

void QdxDialog::hide()
{
    if (QdxQtWindow *w = win(this))
        w->hide();
}

bool QdxDialog::isVisible() const
{
    QdxQtWindow *w = win(this);
    return w != nullptr && w->isVisible();
}

void QdxDialog::activateWindow()
{
    if (QdxQtWindow *w = win(this))
        w->activateWindow();
}

void QdxDialog::close()
{
    if (QdxQtWindow *w = win(this))
        w->close();
}

DlgRect QdxDialog::windowRect() const
{
    QdxQtWindow *w = win(this);
    // Includes the frame, as does the position that moveWindow() sets, so the x and y from here
    // can be passed back there.
    return w != nullptr ? toDlgRect(w->frameGeometry()) : DlgRect{};
}

void QdxDialog::moveWindow(int x, int y)
{
    if (QdxQtWindow *w = win(this))
        w->move(x, y);
}

void QdxDialog::moveToBottom()
{
    if (QdxQtWindow *w = win(this))
        w->lower();
}

void QdxDialog::setIcon(int iconId)
{
    if (QdxQtWindow *w = win(this))
        w->setWindowIcon(loadIcon(iconId));
}

void QdxDialog::setRepaintInterval(int ms)
{
    if (QdxQtWindow *w = win(this))
        w->m_repaintMs = qMax(0, ms);
}

void QdxDialog::addSystemMenuSeparator()
{
    if (QMenu *menu = qtSystemMenu(*this))
        menu->addSeparator();
}

void QdxDialog::addSystemMenuItem(int command, const std::string &text)
{
    QdxQtWindow *w = win(this);
    QMenu *menu = qtSystemMenu(*this);
    // Without a system menu, that is without SYSMENU in the template, the item is silently
    // dropped.
    if (menu == nullptr)
        return;
    QAction *action = menu->addAction(qs(text));
    action->setData(command);
    QObject::connect(action, &QAction::triggered, w, [w, command] {
        if (w->dialog() != nullptr)
            w->dialog()->OnSysCommand(command);
    });
}

DlgSize QdxDialog::baseUnits() const
{
    QdxQtWindow *w = win(this);
    // With the fallback of 4 by 8 one dialog unit is exactly one pixel.
    return w != nullptr ? DlgSize{w->m_baseUnits.width(), w->m_baseUnits.height()} : DlgSize{4, 8};
}

DlgRect QdxDialog::mapDialogRect(const DlgRect &dialogUnits) const
{
    QdxQtWindow *w = win(this);
    return toDlgRect(mapUnits(w != nullptr ? w->m_baseUnits : QSize(4, 8), dialogUnits));
}

// ---------------------------------------------------------------------------
// Keys

bool QdxQtWindow::routeKey(QKeyEvent *event, QWidget *target)
{
    if (m_dialog == nullptr)
        return false;
    // The key is described in terms of the control that holds the target, so a key in a combo
    // box's inner edit carries the combo box's number.
    const KeyMessage key{virtualKey(event->key()), keyModifiers(event->modifiers()), controlIdOf(target)};
    // The dialog sees the key before the defaults below and can take any of them over by returning
    // true.
    if (m_dialog->PreTranslateMessage(key))
        return true;
    if (isEscapeKey(event)) {
        m_dialog->OnCancel();
        return true;
    }
    // Ctrl must be the one modifier here, apart from the keypad flag.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        auto *edit = qobject_cast<QTextEdit *>(control(controlIdOf(target)));
        const ControlTemplate *c = m_template != nullptr ? m_template->control(controlIdOf(target)) : nullptr;
        if (edit != nullptr && !edit->isReadOnly() && c != nullptr && (c->style & StMultiLine)) {
            edit->insertPlainText(QStringLiteral("\n")); // Ctrl+Enter breaks the line in any multi-line edit
            return true;
        }
        // Elsewhere Ctrl+Enter is left to the focus widget.
        return false;
    }
    if (isEnterKey(event)) {
        QWidget *ctl = control(controlIdOf(target));
        // A focused push button answers Enter itself, ahead of the default button. If it is
        // disabled the key is used up without effect.
        if (auto *button = qobject_cast<QPushButton *>(ctl)) {
            if (button->isEnabled())
                button->click();
            return true;
        }
        if (auto *edit = qobject_cast<QTextEdit *>(ctl)) {
            // Only a multi-line edit that wants Return takes it as a line
            // break; in any other Ctrl+Enter breaks the line (above).
            const ControlTemplate *c = m_template != nullptr ? m_template->control(controlIdOf(ctl)) : nullptr;
            // False lets the edit handle the key and insert the line break itself.
            if (!edit->isReadOnly() && c != nullptr && (c->style & StMultiLine) && (c->style & StWantReturn))
                return false;
        }
        if (m_defaultButton != nullptr) {
            // A disabled default button still uses up the key; OnOK() is called directly only when
            // the template names no default button.
            if (m_defaultButton->isEnabled())
                m_defaultButton->click();
        } else {
            m_dialog->OnOK();
        }
        return true;
    }
    if (isAltKey(event, Qt::Key_Space)) {
        if (m_sysMenu != nullptr)
            m_sysMenu->popup(mapToGlobal(QPoint(0, 0)));
        // Taken even without a menu, so that the key does not go on to the focus widget.
        return true;
    }
    if (isAltKey(event, Qt::Key_F4)) {
        // Leads to closeEvent() and so to OnClose(), as the close box does.
        close();
        return true;
    }
    return false;
}

void QdxQtWindow::keyPressEvent(QKeyEvent *event)
{
    // Enter, Esc and the Alt keys that were aimed past the focus widget (the
    // router passed them by); everything else has been routed already.
    if (isEnterKey(event) || isEscapeKey(event) || isAltKey(event, Qt::Key_Space) || isAltKey(event, Qt::Key_F4)) {
        QWidget *focus = focusWidget();
        // Without a focus widget the window is its own target, whose control number is 0.
        // QDialog's handler is not called, since it has an Enter and Esc handling of its own.
        if (routeKey(event, focus != nullptr ? focus : this)) {
            event->accept();
            return;
        }
    }
    event->ignore();
}

void QdxQtWindow::closeEvent(QCloseEvent *event)
{
    // The window stays unless OnClose() ends the dialog (the default does).
    event->ignore();
    // QDialog's closeEvent() is not called, as it would call reject() and so run OnCancel()
    // instead of OnClose().
    if (m_dialog != nullptr)
        m_dialog->OnClose();
}

void QdxQtWindow::contextMenuEvent(QContextMenuEvent *event)
{
    // Reached when the control under the pointer has not taken the event for a menu of its own.
    if (m_sysMenu != nullptr)
        m_sysMenu->popup(event->globalPos());
    event->accept();
}

// ---------------------------------------------------------------------------
// The Qt backend's own interface (dialog/qt_backend.h)

QDialog *qtDialog(const QdxDialog &dlg) { return win(&dlg); }

QWidget *qtControl(const QdxDialog &dlg, int id)
{
    QdxQtWindow *w = win(&dlg);
    return w != nullptr ? w->control(id) : nullptr;
}

QdxDialog *qdxDialogOf(const QWidget *window)
{
    // qobject_cast gives null for a null pointer as well as for a window of another class, so
    // callers may pass either.
    auto *w = qobject_cast<const QdxQtWindow *>(window);
    return w != nullptr ? w->dialog() : nullptr;
}

QMenu *qtSystemMenu(const QdxDialog &dlg)
{
    QdxQtWindow *w = win(&dlg);
    return w != nullptr ? w->m_sysMenu : nullptr;
}

void qtShowSystemMenu(const QdxDialog &dlg, const QPoint &globalPos)
{
    if (QMenu *menu = qtSystemMenu(dlg))
        menu->popup(globalPos);
}
