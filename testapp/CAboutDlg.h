// CAboutDlg.h - the About box (dialog 100), run modally from the card test
// window's system menu.
#ifndef QDX_CABOUTDLG_H
#define QDX_CABOUTDLG_H

#include "dialog/dlglayer.h"

class CAboutDlg : public QdxDialog {
public:
    explicit CAboutDlg(QdxDialog *owner = nullptr);
};

#endif
