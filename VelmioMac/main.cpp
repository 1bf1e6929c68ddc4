/*
 * Starts the GUI application, loads the main window and runs the event loop, or exits with 1 when
 * the window can't be loaded.
 */
#include "MainWindow.h"
#include "VelmioMacApp.h"

#include "TerminationSignals.h"

#include <QGuiApplication>

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Velmio"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmio AI"));

    // Declared before the engine, so it is destroyed after it.
    VelmioMacApp app;
    app.followLifecycle(application);
    TerminationSignals::quitOnTermination();
    QQmlApplicationEngine engine;
    if (!loadMainWindow(engine, app))
        return 1;
    return QGuiApplication::exec();
}
