#pragma once

#include <QQmlApplicationEngine>

class VelmioMacApp;

// Loads the main window of `app` into `engine`; false when the QML could not be loaded.
bool loadMainWindow(QQmlApplicationEngine& engine, VelmioMacApp& app);

// Shows the main window loaded into `engine` again, restored if minimised, raised and active.
void bringMainWindowForward(QQmlApplicationEngine& engine);

// Loads the window shown instead of the main one when a start can't open the data, saying
// `message`; false when the QML could not be loaded.
bool loadStartFailureWindow(QQmlApplicationEngine& engine, const QString& message);
