// dlgtemplate.h - the program's dialog templates, string table and icons.
//
// The data live in the program's testapp/res/resources.txt (its head
// explains the notation), which is compiled into the program as the Qt
// resource ":/res/resources.txt" (qdx_app_resources() in
// testapp/CMakeLists.txt) and parsed once, on first use.  The dialog layer
// itself holds none.  Dialog classes do not use this header directly:
// QdxDialog (dlglayer.h) builds its window from a template number.  What a
// dialog class may want from here is loadString() and loadIcon().
#ifndef QDX_DLGTEMPLATE_H
#define QDX_DLGTEMPLATE_H

#include <QIcon>
#include <QRect>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

enum class ControlKind {
    Edit,          // single-line edit (QLineEdit)
    RichEdit,      // rich-text edit (QTextEdit)
    LText,         // static text, left-aligned (QLabel)
    RText,         // static text, right-aligned (QLabel)
    GroupBox,      // group frame with a title (QGroupBox)
    CheckBox,      // check box that toggles itself (QCheckBox)
    PushButton,    // push button (QPushButton)
    DefPushButton, // the dialog's default push button (QPushButton)
    DropDownList,  // combo box without text field (QComboBox)
    DropDown,      // combo box with an editable text field (QComboBox)
    Icon,          // picture of an icon (QLabel)
};

// Style words of dialogs and controls, as bits.
enum StyleBit : unsigned {
    // dialogs
    StPopup = 1u << 0,
    StCaption = 1u << 1,
    StSysMenu = 1u << 2,
    StModalFrame = 1u << 3,
    // dialogs and controls
    StVisible = 1u << 4,
    // controls
    StDisabled = 1u << 5,
    StReadOnly = 1u << 6,
    StTabStop = 1u << 7,
    StGroup = 1u << 8,
    StBorder = 1u << 9,
    StHScroll = 1u << 10,
    StVScroll = 1u << 11,
    StMultiLine = 1u << 12,
    StAutoHScroll = 1u << 13,
    StAutoVScroll = 1u << 14,
    StWantReturn = 1u << 15,
    StNoPrefix = 1u << 16,
};

// Control number of controls that the program never addresses.
constexpr int kNoControlId = -1;

struct ControlTemplate {
    ControlKind kind = ControlKind::LText;
    int id = kNoControlId;
    QString text;       // caption; for Icon the icon number
    QRect rect;         // dialog units, relative to the dialog's client area
    unsigned style = 0; // StyleBit values
    QStringList items;  // initial list of a combo box
};

struct DialogTemplate {
    int id = 0;
    QRect rect; // position (relative to the parent) and client size, dialog units
    QString caption;
    int pointSize = 8;
    QString fontFamily;
    unsigned style = 0;
    std::vector<ControlTemplate> controls; // in tab order

    const ControlTemplate *control(int controlId) const;
};

struct ResourceSet {
    std::map<int, DialogTemplate> dialogs;
    std::map<int, QString> strings;
    std::map<int, QStringList> icons; // picture file names, relative to ":/res/"
};

// Parses text written in the notation of res/resources.txt into *out.  On an
// error returns false and puts "line N: what" into *error (when not null).
bool parseResources(const QString &text, ResourceSet *out, QString *error);

// The program's resources, parsed from ":/res/resources.txt" on first use.
// A parse error is reported with qCritical and leaves the set empty.
const ResourceSet &appResources();

// Template `id` of the program's resources, or nullptr.
const DialogTemplate *findDialogTemplate(int id);

// String `id` of the string table, or an empty string.
QString loadString(int id);

// Icon `id` with all of its picture sizes, or a null icon.
QIcon loadIcon(int id);

#endif
