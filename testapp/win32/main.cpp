// QDX5120_VC on Windows: the production test program for QDX5120 cards, on
// the dialog layer's Win32 backend.
#include "CQDX5120_VCApp.h"
#include "dialog/dlglayer.h"
#include "dialog/win32_backend.h"
#include "resource.h"

#include <windows.h>

// The application object, the program's only global.
CQDX5120_VCApp theApp;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    qdx::win32::setDefaultIcon(IDI_APP); // every window of the program
    theApp.InitInstance();               // the launcher's modal run
    return 0;
}
