#include "MainWindow.h"

#include <QUrl>

bool loadMainWindow(QQmlApplicationEngine& engine)
{
    engine.load(QUrl(QStringLiteral("qrc:/VelmioMac/Main.qml")));
    return !engine.rootObjects().isEmpty();
}
