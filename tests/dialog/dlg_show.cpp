// Shows dialog templates on the display, for looking at them and for
// screenshots (shots.sh):  dlg_show <template> [<template>...]
// Each template is created as a modeless window, the first at 10,10 and the
// others below it, with the texts the program puts into them at start-up so
// that nothing hides a clipped text.  Ends when the last window is closed.
#include <QApplication>
#include <QComboBox>

#include <memory>

#include "dialog/dlglayer.h"
#include "dialog/qt_backend.h"
#include "resource.h"

namespace {

void fillLikeTheProgram(QdxDialog &dlg)
{
    switch (dlg.templateId()) {
    case IDD_CARD_TEST:
        for (int i = 0; i < 32; ++i) {
            dlg.setControlText(IDC_DI_FIRST + i, "DI" + std::to_string(i));
            dlg.setControlText(IDC_DO_FIRST + i, "DO" + std::to_string(i));
        }
        dlg.setControlText(IDC_BASE_ADDR, "E000");
        dlg.setControlText(IDC_CARD_NO, "0");
        dlg.setControlText(IDC_SERIAL_NO, "SN20240307");
        dlg.setControlText(IDC_CARD_NAME, "QDX5120");
        dlg.setControlText(IDC_INPUT_WORD, "000000C0");
        dlg.setControlText(IDC_SET_ALL, "00000000");
        dlg.setControlText(IDC_AUTO_COUNT, "500");
        dlg.setChecked(IDC_TIMED_READ, true);
        break;
    case IDD_COUNTER_TEST:
        for (int i = 0; i < 16; ++i) {
            dlg.setChecked(IDC_ENABLE_FIRST + i, true);
            dlg.setControlText(IDC_COUNT_FIRST + i, "65535");
            dlg.setControlText(IDC_SOURCE_FIRST + i, "内部");
            dlg.setControlText(IDC_TERMINAL_FIRST + i, "65535");
            dlg.setChecked(IDC_OUTEN_FIRST + i, true);
        }
        dlg.setControlText(IDC_FILTER, "0");
        dlg.setControlText(IDC_ALL_SOURCE, "内部");
        dlg.setControlText(IDC_ALL_TERMINAL, "65535");
        dlg.setChecked(IDC_LATCH, true);
        break;
    case IDD_LAUNCHER:
        dlg.appendText(IDC_LOG_PANE, "Card NO:0,Device ID:5120E6B1, Sub DeviceID:1\r\n");
        dlg.appendText(IDC_LOG_PANE, "Card NO:1,Device ID:5120E6B1, Sub DeviceID:1\r\n");
        qtControl<QComboBox>(dlg, IDC_CARD_LIST)->addItems({"0", "1"});
        qtControl<QComboBox>(dlg, IDC_CARD_LIST)->setCurrentIndex(0);
        break;
    default:
        break;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setWindowIcon(loadIcon(IDI_APP));
    std::vector<std::unique_ptr<QdxDialog>> dialogs;
    int y = 10;
    for (int i = 1; i < argc; ++i) {
        auto dlg = std::make_unique<QdxDialog>(QString(argv[i]).toInt());
        dlg->Create();
        fillLikeTheProgram(*dlg);
        dlg->moveWindow(10, y);
        dlg->show();
        y += dlg->windowRect().height + 10;
        dialogs.push_back(std::move(dlg));
    }
    if (dialogs.empty())
        return 2;
    return app.exec();
}
