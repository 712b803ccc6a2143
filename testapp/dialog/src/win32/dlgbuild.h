// dlgbuild.h - a dialog template of the program's resources as the in-memory
// extended dialog template (DLGTEMPLATEEX) that the system's dialog manager
// creates windows from, so that the system converts the dialog units with
// the template's own font and point size.
#ifndef QDX_DIALOG_WIN32_DLGBUILD_H
#define QDX_DIALOG_WIN32_DLGBUILD_H

#include "dialog/dlgtemplate.h"

#include <cstdint>
#include <vector>

namespace qdx::win32 {

// The window class of the rich edit (Msftedit.dll, loaded by the backend).
extern const wchar_t kRichEditClass[];

// The system's window style bits of a dialog and of one of its controls.
// The dialog's VISIBLE style is left out: the window is created hidden and
// shown by Create() or DoModal().  A control's kind gives its class style.
uint32_t dialogStyle(const DialogTemplate &tpl);
uint32_t controlStyle(const ControlTemplate &c);

// The DLGTEMPLATEEX of `tpl`, DWORD-aligned as the dialog manager wants it
// (the vector's data is suitably aligned).  The dialog's position is left
// at 0, 0: Create() and DoModal() place the window.  The controls keep their
// numbers, texts (an icon its resource number), places and styles; combo box
// items are added after creation.
std::vector<uint32_t> buildDialogTemplate(const DialogTemplate &tpl);

} // namespace qdx::win32

#endif
