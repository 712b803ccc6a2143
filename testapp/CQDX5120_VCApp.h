// CQDX5120_VCApp.h - the application: sets up the program and runs the card
// launcher as its main window.  The program lives as long as the launcher's
// modal run.
#ifndef QDX_CQDX5120_VCAPP_H
#define QDX_CQDX5120_VCAPP_H

class CInfoDlg;

class CQDX5120_VCApp {
public:
    CQDX5120_VCApp() = default;
    CQDX5120_VCApp(const CQDX5120_VCApp &) = delete;
    CQDX5120_VCApp &operator=(const CQDX5120_VCApp &) = delete;

    // Runs the launcher modally (the backend's application object must
    // exist, e.g. the QApplication) and returns when
    // its run has ended - by its close box, by the close of the last visible
    // card window, or by Esc/Enter.  Returns false: the program then ends.
    bool InitInstance();

    // The launcher while InitInstance() runs it, else null.
    CInfoDlg *m_pMainWnd = nullptr;
};

#endif
