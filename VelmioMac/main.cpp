#include "MainWindow.h"

#include <QGuiApplication>
#include <QQuickStyle>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Velmio"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmio"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QQmlApplicationEngine engine;
    if (!loadMainWindow(engine))
        return 1;
    return QGuiApplication::exec();
}
