// win32.h - the system headers of the dialog layer's Win32 backend, and the
// text conversion at the system boundary (UTF-8 inside, UTF-16 for the
// system's ...W calls).
//
// Include it after the dialog layer's own headers: <windows.h> defines
// IDOK, MB_OK, SC_CLOSE and VK_RETURN as macros of the same values as the
// layer's constants, and those would otherwise replace the layer's names.
#ifndef QDX_DIALOG_WIN32_H
#define QDX_DIALOG_WIN32_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>

#include <string>

namespace qdx::win32 {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring widen(const std::string &utf8);
std::string narrow(const wchar_t *utf16, int length);
std::string narrow(const std::wstring &utf16);

// The whole text of window `hwnd` (a control or a dialog), as UTF-8.
std::string windowText(HWND hwnd);

} // namespace qdx::win32

#endif
