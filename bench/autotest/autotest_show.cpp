// Runs the test program on the display as QDX5120_VC does (CH365_SIM_CONFIG
// names the simulated cards) and, <delay> ms after the start, starts the
// automatic test of card 0's window as the operator does: the count typed
// into 1077, a click on 1078.  Message boxes are the real ones.  The card
// window is put at the top left, the launcher below it.  For the
// screenshots of shots.sh:
//   CH365_SIM_CONFIG=sim/demo.ini build/bin/autotest_show <rounds> [<delay ms>]
#include <QApplication>
#include <QCheckBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "CInfoDlg.h"
#include "CQDX5120_VCApp.h"
#include "CQDX5120_VCDlg.h"
#include "dialog/dlglayer.h"
#include "dialog/qt_backend.h"
#include "resource.h"

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <rounds> [<delay ms>]\n", argv[0]);
        return 2;
    }
    const QString rounds = QString::fromLocal8Bit(argv[1]);
    const int delayMs = argc > 2 ? std::atoi(argv[2]) : 1000;

    QApplication app(argc, argv);
    app.setWindowIcon(loadIcon(IDI_APP));
    CQDX5120_VCApp theApp;
    QTimer::singleShot(delayMs, [&theApp, rounds] {
        CInfoDlg *launcher = theApp.m_pMainWnd;
        if (launcher == nullptr || launcher->m_cardDlgs.empty() || launcher->m_cardDlgs[0] == nullptr) {
            std::fprintf(stderr, "no window for card 0\n");
            return;
        }
        CQDX5120_VCDlg *w = launcher->m_cardDlgs[0];
        // The card window above, the launcher below it: both captions show.
        w->moveWindow(10, 10);
        const DlgRect card = w->windowRect();
        launcher->moveWindow(10, card.y + card.height - 1 + 20);
        qtDialog(*w)->raise();
        w->activateWindow();
        w->setControlText(IDC_AUTO_COUNT, rounds.toStdString());
        qtControl<QCheckBox>(*w, IDC_AUTO_TEST)->click();
    });
    theApp.InitInstance();
    return 0;
}
