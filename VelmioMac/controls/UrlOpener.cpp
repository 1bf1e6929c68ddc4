/*
 * Wraps the desktop's URL handler in a replaceable function and turns its yes-or-no answer into
 * the text a caller shows, empty meaning success.
 */
#include "UrlOpener.h"

#include <QDesktopServices>

const QString OpenFailure::link = QStringLiteral("No web browser is set up on this computer to open this link.");
const QString OpenFailure::folder = QStringLiteral("No file manager is set up on this computer to show this folder.");

QString openOrSay(const UrlOpener& open, const QUrl& url, const QString& failure)
{
    return open(url) ? QString() : failure;
}

UrlOpener desktopUrlOpener()
{
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}
