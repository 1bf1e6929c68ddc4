#include "ProcessExit.h"

#include <QGuiApplication>
#include <QQuickStyle>

#include <gmock/gmock.h>

// Test entry for code that draws or loads QML: the tests run inside a Qt GUI application's thread.
// Without a platform named, the tests draw offscreen (also when CTest lists them).
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int status = 0;
    {
        QGuiApplication app(argc, argv);
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        ::testing::InitGoogleMock(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    endProcess(status);
}
