#include "UrlOpener.h"

#include <QDesktopServices>

UrlOpener desktopUrlOpener()
{
    return [](const QUrl& url) { (void)QDesktopServices::openUrl(url); };
}
