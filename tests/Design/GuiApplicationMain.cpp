#include "ProcessExit.h"

#include <QGuiApplication>
#include <QQuickStyle>

#include <gmock/gmock.h>

#include <atomic>
#include <cstdio>

namespace {

QtMessageHandler printMessage = nullptr;
std::atomic<bool> qmlWarnedOutsideTest = false;

bool isQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return false;
    const QByteArray category(context.category ? context.category : "");
    return category == "qml" || category == "js" || category.startsWith("qt.qml")
        || message.contains(QStringLiteral(".qml:"));
}

// Prints every message as Qt would, and fails the running test on a warning from QML: a binding
// loop, a script error or a failed property read is a fault of the window, not noise.
void failOnQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (printMessage)
        printMessage(type, context, message);
    else
        fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    if (!isQmlWarning(type, context, message))
        return;
    if (::testing::UnitTest::GetInstance()->current_test_info())
        ADD_FAILURE() << "QML warning: " << message.toStdString();
    else
        qmlWarnedOutsideTest = true;
}

}

// Test entry for code that draws or loads QML: the tests run inside a Qt GUI application's thread.
// Without a platform named, the tests draw offscreen (also when CTest lists them).
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    printMessage = qInstallMessageHandler(failOnQmlWarning);
    int status = 0;
    {
        QGuiApplication app(argc, argv);
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        ::testing::InitGoogleMock(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    if (qmlWarnedOutsideTest && status == 0)
        status = 1;
    endProcess(status);
}
