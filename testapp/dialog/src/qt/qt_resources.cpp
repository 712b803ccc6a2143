// The Qt backend's resources: the program's resources.txt and pictures are
// Qt resources under ":/res/" (see qdx_app_resources()).
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QString>
#include <QtGlobal>

#include "dialog/dlgtemplate.h"
#include "dialog/qt_backend.h"

bool backendResourceText(std::string *text, std::string *where)
{
    QFile file(":/res/resources.txt");
    if (!file.open(QIODevice::ReadOnly)) {
        if (where != nullptr)
            *where = file.fileName().toStdString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    text->assign(bytes.constData(), std::size_t(bytes.size()));
    return true;
}

void backendReportError(const std::string &message) { qCritical("%s", message.c_str()); }

QIcon loadIcon(int id)
{
    const auto &icons = appResources().icons;
    auto it = icons.find(id);
    QIcon icon;
    if (it != icons.end()) {
        for (const std::string &file : it->second)
            icon.addFile(":/res/" + QString::fromStdString(file));
    }
    return icon;
}

void qdxSetRegistryKey(const std::string &company)
{
    QCoreApplication::setOrganizationName(QString::fromStdString(company));
}
