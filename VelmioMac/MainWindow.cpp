#include "MainWindow.h"

#include "VelmioMacApp.h"

#include "PaperImageProvider.h"

#include <QQuickStyle>
#include <QUrl>

// Defined in the QML modules' generated type registrations.
void qml_register_types_VelmioMac();
void qml_register_types_PaperStyle();

bool loadMainWindow(QQmlApplicationEngine& engine, VelmioMacApp& app)
{
    // Before anything imports the controls: the style is fixed once they are loaded.
    const QString style = QStringLiteral("PaperStyle");
    if (QQuickStyle::name() != style)
        QQuickStyle::setStyle(style);
    // The modules' qmldir files lie at the root of the resources.
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QStringLiteral("paper"), new PaperImageProvider);
    // Referenced, as Qt's generated plugins do, so the linker keeps the modules' registrations
    // from the static libraries; each module registers its types when it is first imported.
    volatile auto registration = &qml_register_types_VelmioMac;
    volatile auto styleRegistration = &qml_register_types_PaperStyle;
    Q_UNUSED(registration);
    Q_UNUSED(styleRegistration);
    // The views reach the application through its QML singleton.
    VelmioMacApp::setQmlInstance(&app);
    engine.load(QUrl(QStringLiteral("qrc:/VelmioMac/Main.qml")));
    return !engine.rootObjects().isEmpty();
}
