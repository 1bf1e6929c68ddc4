#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>
#include <optional>

// The desktop's own file dialog comes through xdg-desktop-portal, which Qt reaches by its
// "xdgdesktopportal" platform theme. That theme is asked for only where a portal serves the
// session bus, and before the application object is made (Qt reads the theme then).
namespace DesktopPortal {

// What the session bus says of the portal's name.
struct BusAnswer {
    bool owned = false; // a portal runs
    bool activatable = false; // the bus starts one on the first call
};

// Asks the session bus, within `timeout` in all; none when there is no bus, it refuses or it
// doesn't answer in time.
[[nodiscard]] std::optional<BusAnswer> askSessionBus(std::chrono::milliseconds timeout);

// The platform theme to ask Qt for: the one the user set stays; otherwise the portal's where one
// runs or can be started, and none (Qt's own choice) where it can't.
[[nodiscard]] QByteArray platformTheme(QByteArrayView userTheme, const std::optional<BusAnswer>& bus);

// Whether Qt's file dialog under that platform theme is the desktop's own rather than Qt's.
[[nodiscard]] bool themeGivesFileDialog(QByteArrayView theme);

}
