#include "CQDX5120_VCApp.h"

#include "CInfoDlg.h"

bool CQDX5120_VCApp::InitInstance()
{
    // The program keeps no settings of its own beyond "config.txt"; this only
    // names the place where the framework would keep them.
    qdxSetRegistryKey("应用程序向导生成的本地应用程序");

    CInfoDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return false;
}
