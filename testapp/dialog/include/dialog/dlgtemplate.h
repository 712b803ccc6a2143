// dlgtemplate.h - the program's dialog templates, string table and icons.
//
// The data live in the program's testapp/res/resources.txt (its head
// explains the notation).  Each backend carries that text inside the program
// (the Qt backend as the Qt resource ":/res/resources.txt", see
// qdx_app_resources() in testapp/CMakeLists.txt) and hands it to the shared
// parser below, once, on first use.  The dialog layer itself holds none.
// Dialog classes do not use this header directly: QdxDialog (dlglayer.h)
// builds its window from a template number.  What a dialog class may want
// from here is loadString().
//
// Texts are UTF-8 in std::string.  This header includes no toolkit header.
//
// Who defines what:
//   [shared]   testapp/dialog/src/dlgtemplate.cpp, compiled into every backend.
//   [backend]  each backend defines it in its own sources.
#ifndef QDX_DLGTEMPLATE_H
#define QDX_DLGTEMPLATE_H

#include <map>
#include <string>
#include <vector>

// A rectangle: upper-left corner and size.  In a template the unit is the
// dialog unit; windowRect() and mapDialogRect() give pixels.
struct DlgRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const DlgRect &o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    bool operator!=(const DlgRect &o) const { return !(*this == o); }
};

// A size in pixels.
struct DlgSize {
    int width = 0;
    int height = 0;

    bool operator==(const DlgSize &o) const { return width == o.width && height == o.height; }
    bool operator!=(const DlgSize &o) const { return !(*this == o); }
};

enum class ControlKind {
    Edit,          // single-line edit
    RichEdit,      // rich-text edit (holds plain text)
    LText,         // static text, left-aligned
    RText,         // static text, right-aligned
    GroupBox,      // group frame with a title
    CheckBox,      // check box that toggles itself
    PushButton,    // push button
    DefPushButton, // the dialog's default push button
    DropDownList,  // combo box without text field
    DropDown,      // combo box with an editable text field
    Icon,          // picture of an icon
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
    std::string text;               // caption; for Icon the icon number in decimal
    DlgRect rect;                   // dialog units, relative to the dialog's client area
    unsigned style = 0;             // StyleBit values
    std::vector<std::string> items; // initial list of a combo box
};

struct DialogTemplate {
    int id = 0;
    DlgRect rect; // position (relative to the parent) and client size, dialog units
    std::string caption;
    int pointSize = 8;
    std::string fontFamily;
    unsigned style = 0;
    std::vector<ControlTemplate> controls; // in tab order

    // [shared] The control numbered `controlId`, or nullptr.
    const ControlTemplate *control(int controlId) const;
};

struct ResourceSet {
    std::map<int, DialogTemplate> dialogs;
    std::map<int, std::string> strings;
    std::map<int, std::vector<std::string>> icons; // picture file names, relative to the resource folder
};

// [shared] Parses text written in the notation of res/resources.txt (UTF-8)
// into *out.  On an error returns false, leaves *out as it was and puts
// "line N: what" into *error (when not null).
bool parseResources(const std::string &text, ResourceSet *out, std::string *error);

// [shared] The program's resources, parsed from backendResourceText() on
// first use.  A missing text or a parse error is reported through
// backendReportError() ("dialog resources: ...") and leaves the set empty.
const ResourceSet &appResources();

// [shared] Template `id` of the program's resources, or nullptr.
const DialogTemplate *findDialogTemplate(int id);

// [shared] String `id` of the string table, or an empty string.
std::string loadString(int id);

// [backend] The text of the program's resources.txt as the program carries
// it.  False (and *where naming what was looked for, when not null) when it
// cannot be had.  Called once, by appResources().
bool backendResourceText(std::string *text, std::string *where);

// [backend] Reports a fault of the resources that the program cannot mend
// (a missing or broken resource text): the Qt backend through qCritical,
// another backend where its diagnostics go.  Never a box.
void backendReportError(const std::string &message);

#endif
