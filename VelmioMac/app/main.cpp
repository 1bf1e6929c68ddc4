#include "MainWindow.h"
#include "SingleInstance.h"
#include "VelmioMacApp.h"

#include "DesktopPortal.h"
#include "Files.h"
#include "ProcessExit.h"
#include "TerminationSignals.h"

#include <QGuiApplication>
#include <QPointer>

#include <chrono>
#include <cstdio>

namespace {

// A start that can't own the data says why, in a window and on the standard error, and ends
// without having opened it.
int refuseStart(const QString& message)
{
    std::fprintf(stderr, "Velmio: %s\n", qPrintable(message));
    QQmlApplicationEngine engine;
    if (loadStartFailureWindow(engine, message))
        QGuiApplication::exec();
    return 1;
}

// A bus that hangs holds up the start by at most this.
constexpr std::chrono::milliseconds portalQueryTimeout { 250 };

// File dialogs are the desktop's own, through xdg-desktop-portal, where a portal serves the
// session; a theme the user set stays. Qt reads the theme when the application object is made.
void choosePlatformTheme()
{
    const QByteArray userTheme = qgetenv("QT_QPA_PLATFORMTHEME");
    const auto bus = userTheme.isEmpty() ? DesktopPortal::askSessionBus(portalQueryTimeout) : std::nullopt;
    const QByteArray theme = DesktopPortal::platformTheme(userTheme, bus);
    if (theme != userTheme)
        qputenv("QT_QPA_PLATFORMTHEME", theme);
}

// The application from start to quit; every object of it is gone when it returns.
int run(int argc, char* argv[])
{
    choosePlatformTheme();
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Velmio"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmio AI"));
    TerminationSignals::quitOnTermination();

    // The main window's engine once it is loaded; it outlives the instance's requests.
    QPointer<QQmlApplicationEngine> windowEngine;
    // Declared before the application, so that the lock is held until the data's last save is written.
    SingleInstance instance(Files::applicationDataFolder());
    // Connected before the claim: a later start may ask as soon as the lock is held. The
    // request waits in the event loop, which runs once the window is loaded.
    QObject::connect(&instance, &SingleInstance::showRequested, &application, [&windowEngine] {
        qInfo("Velmio: another start asked for this window");
        if (windowEngine)
            bringMainWindowForward(*windowEngine);
    });
    // Before the quit's own work (the last save) begins: a start from then on waits for the lock.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &instance, [&instance] {
        qInfo("Velmio: quitting");
        instance.beginQuitting();
    });
    switch (instance.claim()) {
    case SingleInstance::Claim::owned:
        break;
    case SingleInstance::Claim::shownElsewhere:
        return 0;
    case SingleInstance::Claim::unanswered:
        return refuseStart(QStringLiteral("Velmio is already running with this data but didn't respond. Quit it, then "
                                          "open Velmio again.\n\nLock file: %1")
                               .arg(instance.lockFile()));
    case SingleInstance::Claim::unlockable:
        return refuseStart(QStringLiteral("Velmio couldn't create its lock file, so it didn't open your data. Check that "
                                          "its folder can be written to.\n\nLock file: %1")
                               .arg(instance.lockFile()));
    }

    VelmioMacApp app;
    app.followLifecycle(application);
    QQmlApplicationEngine engine;
    windowEngine = &engine;
    if (!loadMainWindow(engine, app))
        return 1;
    return QGuiApplication::exec();
}

}

int main(int argc, char* argv[])
{
    endProcess(run(argc, argv));
}
