#include "dlgbuild.h"

#include "win32.h"

#include <richedit.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace qdx::win32 {

const wchar_t kRichEditClass[] = L"RICHEDIT50W";

namespace {

// Predefined window classes of dialog items, by atom.
constexpr uint16_t kButtonAtom = 0x0080;
constexpr uint16_t kEditAtom = 0x0081;
constexpr uint16_t kStaticAtom = 0x0082;
constexpr uint16_t kComboBoxAtom = 0x0085;

// Appends the parts of a template: 16-bit words, 32-bit words, texts.
class TemplateWriter {
public:
    void word(uint16_t w) { m_bytes.push_back(uint8_t(w & 0xFF)), m_bytes.push_back(uint8_t(w >> 8)); }
    void dword(uint32_t d)
    {
        word(uint16_t(d & 0xFFFF));
        word(uint16_t(d >> 16));
    }
    void byte(uint8_t b) { m_bytes.push_back(b); }
    void text(const std::wstring &s)
    {
        for (wchar_t c : s)
            word(uint16_t(c));
        word(0);
    }
    void ordinal(uint16_t value)
    {
        word(0xFFFF);
        word(value);
    }
    void alignDword()
    {
        while (m_bytes.size() % 4 != 0)
            m_bytes.push_back(0);
    }
    std::vector<uint32_t> finish()
    {
        alignDword();
        std::vector<uint32_t> out(m_bytes.size() / 4);
        std::memcpy(out.data(), m_bytes.data(), m_bytes.size());
        return out;
    }

private:
    std::vector<uint8_t> m_bytes;
};

int16_t units(int value) { return int16_t(value); }

} // namespace

uint32_t dialogStyle(const DialogTemplate &tpl)
{
    uint32_t style = DS_SETFONT;
    if (tpl.style & StPopup)
        style |= WS_POPUP;
    if (tpl.style & StCaption)
        style |= WS_CAPTION;
    if (tpl.style & StSysMenu)
        style |= WS_SYSMENU;
    if (tpl.style & StModalFrame)
        style |= DS_MODALFRAME;
    return style;
}

uint32_t controlStyle(const ControlTemplate &c)
{
    uint32_t style = WS_CHILD;
    const unsigned s = c.style;
    if (s & StVisible)
        style |= WS_VISIBLE;
    if (s & StDisabled)
        style |= WS_DISABLED;
    if (s & StTabStop)
        style |= WS_TABSTOP;
    if (s & StGroup)
        style |= WS_GROUP;
    if (s & StBorder)
        style |= WS_BORDER;
    if (s & StHScroll)
        style |= WS_HSCROLL;
    if (s & StVScroll)
        style |= WS_VSCROLL;
    switch (c.kind) {
    case ControlKind::Edit:
    case ControlKind::RichEdit:
        style |= ES_LEFT;
        if (s & StReadOnly)
            style |= ES_READONLY;
        if (s & StMultiLine)
            style |= ES_MULTILINE;
        if (s & StAutoHScroll)
            style |= ES_AUTOHSCROLL;
        if (s & StAutoVScroll)
            style |= ES_AUTOVSCROLL;
        if (s & StWantReturn)
            style |= ES_WANTRETURN;
        if (c.kind == ControlKind::RichEdit)
            style |= ES_NOHIDESEL;
        break;
    case ControlKind::LText:
        style |= SS_LEFT;
        break;
    case ControlKind::RText:
        style |= SS_RIGHT;
        break;
    case ControlKind::Icon:
        style |= SS_ICON;
        break;
    case ControlKind::GroupBox:
        style |= BS_GROUPBOX;
        break;
    case ControlKind::CheckBox:
        style |= BS_AUTOCHECKBOX;
        break;
    case ControlKind::PushButton:
        style |= BS_PUSHBUTTON;
        break;
    case ControlKind::DefPushButton:
        style |= BS_DEFPUSHBUTTON;
        break;
    case ControlKind::DropDownList:
        style |= CBS_DROPDOWNLIST;
        break;
    case ControlKind::DropDown:
        style |= CBS_DROPDOWN;
        if (s & StAutoHScroll)
            style |= CBS_AUTOHSCROLL;
        break;
    }
    if ((s & StNoPrefix) && (c.kind == ControlKind::LText || c.kind == ControlKind::RText))
        style |= SS_NOPREFIX;
    return style;
}

std::vector<uint32_t> buildDialogTemplate(const DialogTemplate &tpl)
{
    TemplateWriter w;
    w.word(1);      // dlgVer
    w.word(0xFFFF); // signature: the extended template
    w.dword(0);     // helpID
    w.dword(0);     // exStyle
    w.dword(dialogStyle(tpl));
    w.word(uint16_t(tpl.controls.size()));
    w.word(0); // x, y: placed by the layer
    w.word(0);
    w.word(uint16_t(units(tpl.rect.width)));
    w.word(uint16_t(units(tpl.rect.height)));
    w.word(0); // no menu
    w.word(0); // the dialog class
    w.text(widen(tpl.caption));
    w.word(uint16_t(tpl.pointSize));
    w.word(FW_NORMAL);
    w.byte(FALSE); // italic
    w.byte(DEFAULT_CHARSET);
    w.text(widen(tpl.fontFamily.empty() ? std::string("MS Shell Dlg") : tpl.fontFamily));

    for (const ControlTemplate &c : tpl.controls) {
        w.alignDword();
        w.dword(0); // helpID
        w.dword(c.kind == ControlKind::Edit && (c.style & StBorder) ? WS_EX_CLIENTEDGE : 0);
        uint32_t style = controlStyle(c);
        if (c.kind == ControlKind::Edit && (c.style & StBorder))
            style &= ~uint32_t(WS_BORDER); // the sunken edge drawn instead
        w.dword(style);
        w.word(uint16_t(units(c.rect.x)));
        w.word(uint16_t(units(c.rect.y)));
        w.word(uint16_t(units(c.rect.width)));
        w.word(uint16_t(units(c.rect.height)));
        w.dword(uint32_t(c.id));
        switch (c.kind) {
        case ControlKind::Edit:
            w.ordinal(kEditAtom);
            break;
        case ControlKind::RichEdit:
            w.text(kRichEditClass);
            break;
        case ControlKind::LText:
        case ControlKind::RText:
        case ControlKind::Icon:
            w.ordinal(kStaticAtom);
            break;
        case ControlKind::GroupBox:
        case ControlKind::CheckBox:
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
            w.ordinal(kButtonAtom);
            break;
        case ControlKind::DropDownList:
        case ControlKind::DropDown:
            w.ordinal(kComboBoxAtom);
            break;
        }
        if (c.kind == ControlKind::Icon)
            w.ordinal(uint16_t(std::strtoul(c.text.c_str(), nullptr, 0)));
        else if (c.kind == ControlKind::RichEdit || c.kind == ControlKind::DropDownList ||
                 c.kind == ControlKind::DropDown)
            w.word(0); // their text is set after creation
        else
            w.text(widen(c.text));
        w.word(0); // no creation data
    }
    return w.finish();
}

} // namespace qdx::win32
