#include "MainWindow.h"

#include "VelmioMacApp.h"

#include "PaperImageProvider.h"

#include <QUrl>

// Defined in the QML module's generated type registrations.
void qml_register_types_VelmioMac();

bool loadMainWindow(QQmlApplicationEngine& engine, VelmioMacApp& app)
{
    engine.addImageProvider(QStringLiteral("paper"), new PaperImageProvider);
    // Referenced, as Qt's generated plugins do, so the linker keeps the module's registration
    // from the static library; the module registers its types when Main.qml imports it.
    volatile auto registration = &qml_register_types_VelmioMac;
    Q_UNUSED(registration);
    // The views reach the application through its QML singleton.
    VelmioMacApp::setQmlInstance(&app);
    engine.load(QUrl(QStringLiteral("qrc:/VelmioMac/Main.qml")));
    return !engine.rootObjects().isEmpty();
}
