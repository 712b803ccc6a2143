// Test runner of the test program: one QApplication on the offscreen
// platform for all tests.
#include <gtest/gtest.h>

#include <QApplication>

namespace {

// The offscreen platform cannot restack windows; its notice about that is
// noise here.
QtMessageHandler previousHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("does not support lower()")) ||
        message.contains(QLatin1String("does not support raise()")))
        return;
    if (previousHandler != nullptr)
        previousHandler(type, context, message);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    previousHandler = qInstallMessageHandler(quietHandler);
    return RUN_ALL_TESTS();
}
