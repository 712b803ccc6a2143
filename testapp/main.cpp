// QDX5120_VC: the production test program.
#include <QApplication>

#include "dlglayer.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setWindowIcon(loadIcon(128));
    // Placeholder until the launcher class exists: template 132, modal.
    QdxDialog launcher(132);
    launcher.DoModal();
    return 0;
}
