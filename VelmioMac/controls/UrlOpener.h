#pragma once

#include <QUrl>

#include <functional>

// Opens a web link in the desktop's browser; replaced in tests.
using UrlOpener = std::function<void(const QUrl&)>;

// QDesktopServices::openUrl.
UrlOpener desktopUrlOpener();
