// Shows dialog templates on the display, for looking at them and for
// screenshots (shots.sh):  dlg_show <template> [<template>...]
// Each template is created as a modeless window, the first at 10,10 and the
// others below it, with the texts the program puts into them at start-up so
// that nothing hides a clipped text.  Ends when the last window is closed.
#include <QApplication>
#include <QComboBox>

#include <memory>

#include "dlglayer.h"

namespace {

void fillLikeTheProgram(QdxDialog &dlg)
{
    switch (dlg.templateId()) {
    case 102:
        for (int i = 0; i < 32; ++i) {
            dlg.setControlText(1003 + i, QString("DI%1").arg(i));
            dlg.setControlText(1035 + i, QString("DO%1").arg(i));
        }
        dlg.setControlText(1000, "E000");
        dlg.setControlText(1001, "0");
        dlg.setControlText(1068, "SN20240307");
        dlg.setControlText(1076, "QDX5120");
        dlg.setControlText(1072, "000000C0");
        dlg.setControlText(1067, "00000000");
        dlg.setControlText(1077, "500");
        dlg.setChecked(1069, true);
        break;
    case 130:
        for (int i = 0; i < 16; ++i) {
            dlg.setChecked(1123 + i, true);
            dlg.setControlText(1075 + i, "65535");
            dlg.setControlText(1091 + i, QString::fromUtf8("内部"));
            dlg.setControlText(1107 + i, "65535");
            dlg.setChecked(1139 + i, true);
        }
        dlg.setControlText(1165, "0");
        dlg.setControlText(1166, QString::fromUtf8("内部"));
        dlg.setControlText(1167, "65535");
        dlg.setChecked(1164, true);
        break;
    case 132:
        dlg.appendText(1156, "Card NO:0,Device ID:5120E6B1, Sub DeviceID:1\r\n");
        dlg.appendText(1156, "Card NO:1,Device ID:5120E6B1, Sub DeviceID:1\r\n");
        dlg.control<QComboBox>(1157)->addItems({"0", "1"});
        dlg.control<QComboBox>(1157)->setCurrentIndex(0);
        break;
    default:
        break;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setWindowIcon(loadIcon(128));
    std::vector<std::unique_ptr<QdxDialog>> dialogs;
    int y = 10;
    for (int i = 1; i < argc; ++i) {
        auto dlg = std::make_unique<QdxDialog>(QString(argv[i]).toInt());
        dlg->Create();
        fillLikeTheProgram(*dlg);
        dlg->moveWindow(10, y);
        dlg->show();
        y += dlg->frameGeometry().height() + 10;
        dialogs.push_back(std::move(dlg));
    }
    if (dialogs.empty())
        return 2;
    return app.exec();
}
