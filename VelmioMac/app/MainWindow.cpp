#include "MainWindow.h"

#include "ReturnKeyClick.h"
#include "VelmioMacApp.h"

#include "PaperImageProvider.h"
#include "PaperTheme.h"
#include "TypeStyle.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QUrl>
#include <QWindow>

// Defined in the QML modules' generated type registrations.
void qml_register_types_VelmioMac();
void qml_register_types_PaperStyle();

namespace {

// What every window of the application needs of its engine before it loads.
void prepare(QQmlApplicationEngine& engine)
{
    // Before anything imports the controls: the style is fixed once they are loaded.
    const QString style = QStringLiteral("PaperStyle");
    if (QQuickStyle::name() != style)
        QQuickStyle::setStyle(style);
    // Every window, dialog and popup writes in the windows' face unless it asks for another.
    QGuiApplication::setFont(TypeStyle::body());
    ReturnKeyClick::install();
    // The modules' qmldir files lie at the root of the resources.
    engine.addImportPath(QStringLiteral("qrc:/"));
    // Referenced, as Qt's generated plugins do, so the linker keeps the modules' registrations
    // from the static libraries; each module registers its types when it is first imported.
    volatile auto registration = &qml_register_types_VelmioMac;
    volatile auto styleRegistration = &qml_register_types_PaperStyle;
    Q_UNUSED(registration);
    Q_UNUSED(styleRegistration);
}

}

bool loadMainWindow(QQmlApplicationEngine& engine, VelmioMacApp& app)
{
    prepare(engine);
    engine.addImageProvider(QStringLiteral("paper"), new PaperImageProvider);
    // The views reach the application through its QML singleton.
    VelmioMacApp::setQmlInstance(&app);
    engine.load(QUrl(QStringLiteral("qrc:/VelmioMac/Main.qml")));
    return !engine.rootObjects().isEmpty();
}

void bringMainWindowForward(QQmlApplicationEngine& engine)
{
    auto* window = qobject_cast<QWindow*>(engine.rootObjects().value(0));
    if (!window)
        return;
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}

bool loadStartFailureWindow(QQmlApplicationEngine& engine, const QString& message)
{
    prepare(engine);
    const PaperTheme theme;
    engine.setInitialProperties({
        { QStringLiteral("message"), message },
        { QStringLiteral("paperColor"), theme.paperColor() },
        { QStringLiteral("inkColor"), theme.inkColor() },
        { QStringLiteral("cardColor"), theme.cardColor() },
    });
    engine.load(QUrl(QStringLiteral("qrc:/VelmioMac/StartFailureWindow.qml")));
    return !engine.rootObjects().isEmpty();
}
