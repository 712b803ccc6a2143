// hw_launcher: starts the test program's launcher as the program does, on
// whatever cards libCH365DLL serves, and prints what it shows: the lines of
// its log pane and, for each card window it opened, the card, base address,
// serial number and name.  The hardware tests compare its output over real
// (fake) cards with its output over the simulator.
//   hw_launcher <program folder>
#include <QApplication>
#include <QTextEdit>

#include <cstdio>
#include <memory>

#include "CInfoDlg.h"
#include "CQDX5120_VCDlg.h"
#include "dialog/dlglayer.h"
#include "dialog/qt_backend.h"
#include "resource.h"
#include "station/folder.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program folder>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    station::SetProgramFolderOverride(argv[1]);
    ScopedMessageBoxHook hook(qtMessageBoxHook([](const QString &text, const QString &) {
        std::printf("box: %s\n", text.toUtf8().constData());
        return IDOK;
    }));
    auto launcher = std::make_unique<CInfoDlg>();
    launcher->Create();
    launcher->show();
    const QString pane = qtControl<QTextEdit>(*launcher, IDC_LOG_PANE)->toPlainText();
    for (const QString &line : pane.split('\n', Qt::SkipEmptyParts))
        std::printf("pane: %s\n", line.toUtf8().constData());
    for (const CQDX5120_VCDlg *card : launcher->m_cardDlgs)
        if (card != nullptr)
            std::printf("card %u: %s base %X serial \"%s\" name \"%s\"\n", card->m_nCardNo,
                        card->m_hCard != nullptr ? "open" : "closed",
                        card->m_hCard != nullptr ? unsigned(QDX5120_GetBaseAddr(card->m_hCard)) : 0u,
                        card->m_strSerialNo.c_str(), card->m_strCardName.c_str());
    launcher.reset();
    return 0;
}
