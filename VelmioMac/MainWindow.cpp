#include "MainWindow.h"

#include "VelmioMacApp.h"

#include "PaperImageProvider.h"

#include <QQmlContext>
#include <QUrl>

bool loadMainWindow(QQmlApplicationEngine& engine, VelmioMacApp& app)
{
    engine.addImageProvider(QStringLiteral("paper"), new PaperImageProvider);
    // The window's objects, in the order the main window asks for them; every view reads them
    // from the root context.
    QQmlContext* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("workspace"), app.workspace());
    context->setContextProperty(QStringLiteral("navigation"), &app.navigation());
    context->setContextProperty(QStringLiteral("commands"), app.commands());
    context->setContextProperty(QStringLiteral("paper"), app.paper());
    context->setContextProperty(QStringLiteral("application"), &app);
    engine.load(QUrl(QStringLiteral("qrc:/VelmioMac/Main.qml")));
    return !engine.rootObjects().isEmpty();
}
