/*
 * Draws the image that a request id describes: a photo, a logo or an icon, with a null image for
 * an id of another form. Icons are SVG templates whose ink, paper and stroke placeholders are
 * filled in before rendering. PaperAppearance builds these ids, so a change to their form must be
 * made on both sides.
 */
#include "PaperImageProvider.h"

#include "LogoArtwork.h"
#include "MacIconCatalog.h"
#include "PhotoThumbnail.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QUrlQuery>

namespace {

// Used for both sides when a request gives no usable size.
constexpr int defaultEdge = 64;

QImage renderSymbol(const QByteArray& document, const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(document);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

}

PaperImageProvider::PaperImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QByteArray PaperImageProvider::symbolDocument(const QString& resource, const QString& ink, const QString& knockout, bool semibold)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray document = file.readAll();
    // Values are inserted as they stand, so they must be ready SVG colours such as #1a2b3c or
    // none.
    document.replace("{ink}", ink.toUtf8());
    document.replace("{paper}", knockout.toUtf8());
    document.replace("{stroke}", semibold ? "2.1" : "1.6");
    return document;
}

// Qt may call this outside the GUI thread, so it works from its arguments alone and keeps no
// state.
QImage PaperImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const qsizetype queryStart = id.indexOf(u'?');
    // Without a question mark the index is -1, and left(-1) returns the whole id.
    const QString path = id.left(queryStart);
    const QUrlQuery query(queryStart < 0 ? QString() : id.mid(queryStart + 1));

    // A photo reports its own rendered size and ignores the requested one.
    if (path == u"photo") {
        const QImage photo = PhotoThumbnail::render(query.queryItemValue(QStringLiteral("file"), QUrl::FullyDecoded));
        if (size)
            *size = photo.size();
        return photo;
    }

    // A request with only one side set counts as empty or invalid and gets 64 x 64.
    const QSize edge = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(defaultEdge, defaultEdge);
    if (size)
        *size = edge;
    const QStringList parts = path.split(u'/');

    // "logo/Oat/dark" has three parts; a last part other than "light" means dark.
    if (parts.size() == 3 && parts[0] == u"logo")
        return LogoArtwork::render(edge, PaperTheme { .light = parts[2] == u"light", .accentName = parts[1] });

    if (parts.size() == 2 && parts[0] == u"icon") {
        const auto resource = MacIconCatalog::symbolResource(parts[1]);
        if (!resource)
            return {};
        // Only parsed colours reach the document, written back as #rrggbb.
        const auto colour = [&](const char* key, const QString& otherwise) {
            const QColor c = QColor::fromString(query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded));
            // A missing or unreadable colour is invalid and falls back to the default given.
            return c.isValid() ? c.name(QColor::HexRgb) : otherwise;
        };
        const bool semibold = query.queryItemValue(QStringLiteral("weight")) == u"semibold";
        return renderSymbol(symbolDocument(*resource, colour("ink", QStringLiteral("#000000")),
                                colour("knockout", QStringLiteral("none")), semibold),
            edge);
    }
    return {};
}
