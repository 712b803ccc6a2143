// qt_backend.h - what the Qt backend of the dialog layer offers beyond the
// neutral interface (dlglayer.h): the Qt widgets behind a dialog, for the
// program's Qt entry point and for tests that look at or drive the widgets.
// The program's windows never include it.
//
// The controls' widgets by kind:
//   EDIT -> QLineEdit            RICHEDIT -> QTextEdit (plain text)
//   LTEXT, RTEXT, ICON -> QLabel GROUPBOX -> QGroupBox (behind, parents nothing)
//   CHECKBOX -> QCheckBox        PUSHBUTTON, DEFPUSHBUTTON -> QPushButton
//   DROPDOWNLIST -> QComboBox    DROPDOWN -> editable QComboBox
// A control's number is also its QObject name ("1067").  The window of a
// dialog is a QDialog whose Qt parent is its owner's window.
#ifndef QDX_QT_BACKEND_H
#define QDX_QT_BACKEND_H

#include <QDialog>
#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <string>

#include "dialog/dlglayer.h"

class QMenu;

// The window of `dlg` (nullptr once its owner's window took it along).
QDialog *qtDialog(const QdxDialog &dlg);

// The widget of control `id`, or nullptr.  qtControl<QCheckBox>(dlg, id)
// gives nullptr also when the control is of another kind.
QWidget *qtControl(const QdxDialog &dlg, int id);
template <class W>
W *qtControl(const QdxDialog &dlg, int id)
{
    return qobject_cast<W *>(qtControl(dlg, id));
}

// The dialog whose window `window` is, or nullptr.
QdxDialog *qdxDialogOf(const QWidget *window);

// Create() with a plain Qt widget as the owner (nullptr: none).
bool qtCreate(QdxDialog &dlg, QWidget *owner);

// The system menu of `dlg` (null for a template without SYSMENU), and
// showing it at a screen position.
QMenu *qtSystemMenu(const QdxDialog &dlg);
void qtShowSystemMenu(const QdxDialog &dlg, const QPoint &globalPos);

// Icon `id` of the program's resources with all of its picture sizes, or a
// null icon.
QIcon loadIcon(int id);

// A message-box hook written with QString texts.
inline MessageBoxHook qtMessageBoxHook(std::function<int(const QString &text, const QString &caption)> hook)
{
    return [hook = std::move(hook)](const std::string &text, const std::string &caption) {
        return hook(QString::fromStdString(text), QString::fromStdString(caption));
    };
}

// Conversions between the layer's types and Qt's.
inline QString qtString(const std::string &utf8) { return QString::fromStdString(utf8); }
inline QRect qtRect(const DlgRect &r) { return QRect(r.x, r.y, r.width, r.height); }
inline QSize qtSize(const DlgSize &s) { return QSize(s.width, s.height); }
inline DlgRect dlgRect(const QRect &r) { return DlgRect{r.x(), r.y(), r.width(), r.height()}; }

#endif
