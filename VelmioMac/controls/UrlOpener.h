#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Opens a web link or a folder in the desktop's own application; false when the desktop has
// none for it. Replaced in tests.
using UrlOpener = std::function<bool(const QUrl&)>;

// QDesktopServices::openUrl.
UrlOpener desktopUrlOpener();

// Opens `url` with `open`: no text when it opened, else `failure`, the notice to show.
QString openOrSay(const UrlOpener& open, const QUrl& url, const QString& failure);

// What the window says when the desktop opened nothing.
struct OpenFailure {
    static const QString link; // "No web browser is set up on this computer to open this link."
    static const QString folder; // "No file manager is set up on this computer to show this folder."
};
