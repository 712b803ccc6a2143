// QDX5120_VC: the production test program for QDX5120 cards, on the dialog
// layer's Qt backend.
#include <QApplication>

#include "CQDX5120_VCApp.h"
#include "dialog/qt_backend.h"
#include "resource.h"

// The application object, the program's only global.
CQDX5120_VCApp theApp;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setWindowIcon(loadIcon(IDI_APP));
    if (!theApp.InitInstance())
        return 0; // the launcher's run has ended: so has the program
    return app.exec();
}
