#pragma once

#include <QQmlApplicationEngine>

// Loads the main window into `engine`; false when the QML could not be loaded.
bool loadMainWindow(QQmlApplicationEngine& engine);
