#pragma once

#include <QQmlApplicationEngine>

class VelmioMacApp;

// Loads the main window of `app` into `engine`; false when the QML could not be loaded.
bool loadMainWindow(QQmlApplicationEngine& engine, VelmioMacApp& app);
