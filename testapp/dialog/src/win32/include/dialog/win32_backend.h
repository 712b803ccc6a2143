// win32_backend.h - what the Win32 backend of the dialog layer offers beyond
// dlglayer.h: the system's window of a dialog and of its controls, and the
// message pump that the layer's modal loops run, for tests and for the
// program's entry point.  Include it after dialog/dlglayer.h.
//
// Every message taken from the thread's queue goes through the layer's
// pre-translation: a key-down aimed at a dialog (or one of its controls) is
// handed to the dialog's PreTranslateMessage() and then to the layer's
// Enter and Esc handling, and every other message of a dialog goes through
// the system's dialog navigation (IsDialogMessageW: Tab, arrow keys,
// mnemonics) before it is dispatched.
#ifndef QDX_DIALOG_WIN32_BACKEND_H
#define QDX_DIALOG_WIN32_BACKEND_H

#include "dialog/dlglayer.h"

#include <cstdint>

namespace qdx::win32 {

// The dialog's window (an HWND), or nullptr when it could not be made.
void *windowHandle(const QdxDialog &dialog);
// The window of control `id` of the dialog, or nullptr.
void *controlHandle(const QdxDialog &dialog, int id);
// The dialog whose window is `hwnd` (its top-level window), or nullptr.
QdxDialog *dialogOfWindow(void *hwnd);

// Gives every dialog made from now on icon `iconId` of the program's
// resources (setIcon()); 0 for none.
void setDefaultIcon(int iconId);

// Handles every message waiting in the thread's queue (the posted ones, the
// input, the repaints and the timers that are due), as the modal loops do;
// returns false when a WM_QUIT was met (it is posted again).
bool pumpMessages();

// Waits up to `ms` milliseconds for a message, handling every one that
// comes, until `done()` is true; returns done().
bool pumpUntil(const std::function<bool()> &done, int ms);

} // namespace qdx::win32

#endif
