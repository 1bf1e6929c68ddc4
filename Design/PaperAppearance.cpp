/*
 * Turns the store's appearance settings and the desktop's motion preference into values QML can
 * bind to, and builds the URLs through which QML asks for images. Store changes run through
 * follow(), which rebuilds the theme; motion changes are passed on as a signal and the value is
 * read afresh each time. The path parts and query keys of the URLs must match what
 * PaperImageProvider parses.
 */
#include "PaperAppearance.h"

#include "AppStore.h"
#include "MacIconCatalog.h"
#include "MotionPreference.h"
#include "NotebookIcon.h"
#include "PhotoThumbnail.h"
#include "TypeStyle.h"
#include "WritingDots.h"

#include "Observable.h"

#include <QUrl>
#include <QUrlQuery>

// Both pointers are kept without ownership, so the two objects must outlive the use of this one.
PaperAppearance::PaperAppearance(AppStore* store, MotionPreference* motion, QObject* parent)
    : QObject(parent)
    , store_(store)
    , motion_(motion)
{
    // Connected before the store is checked, so motion is followed even without a store.
    if (motion_)
        connect(motion_, &MotionPreference::reduceMotionChanged, this, &PaperAppearance::reduceMotionChanged);
    if (!store_)
        return;
    // The current settings are read once here, since the connection only brings later changes.
    follow();
    connect(store_, &AppStore::dataChanged, this, &PaperAppearance::follow);
}

void PaperAppearance::follow()
{
    const AppData& data = store_->data();
    if (assignIfChanged(theme_, PaperTheme { .light = data.lightAppearance, .accentName = data.accent }))
        emit themeChanged();
}

QString PaperAppearance::logoSource() const
{
    return QStringLiteral("image://paper/logo/") + QString::fromUtf8(QUrl::toPercentEncoding(theme_.accentName))
        + (theme_.light ? QStringLiteral("/light") : QStringLiteral("/dark"));
}

bool PaperAppearance::reduceMotion() const
{
    return motion_ && motion_->reduceMotion();
}

QFont PaperAppearance::body() { return TypeStyle::body(); }
QFont PaperAppearance::caption() { return TypeStyle::caption(); }
QFont PaperAppearance::title() { return TypeStyle::title(); }
QFont PaperAppearance::figures() { return TypeStyle::figures(); }
QFont PaperAppearance::lightFont(int pixelSize) { return TypeStyle::light(pixelSize); }

QVariantMap PaperAppearance::iconDrawing(const QString& name)
{
    const auto drawing = MacIconCatalog::drawing(name);
    // These names are the ones notebookPath() accepts; an empty mark means that the symbol is to
    // be drawn.
    QString mark;
    if (drawing.mark) {
        switch (*drawing.mark) {
        case NotebookIcon::Mark::plus:
            mark = QStringLiteral("plus");
            break;
        case NotebookIcon::Mark::close:
            mark = QStringLiteral("close");
            break;
        case NotebookIcon::Mark::sidebar:
            mark = QStringLiteral("sidebar");
            break;
        }
    }
    return { { QStringLiteral("mark"), mark }, { QStringLiteral("symbol"), drawing.symbol },
        { QStringLiteral("pointSize"), drawing.pointSize }, { QStringLiteral("semibold"), drawing.semibold } };
}

QString PaperAppearance::iconSource(const QString& symbol, const QColor& ink, bool semibold, const QColor& knockout)
{
    // Without this test the URL would lead to a request that the provider answers with a null
    // image.
    if (!MacIconCatalog::symbolResource(symbol))
        return {};
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("ink"), ink.name(QColor::HexRgb));
    // A knockout left out of the query becomes "none" in the provider.
    if (knockout.isValid())
        query.addQueryItem(QStringLiteral("knockout"), knockout.name(QColor::HexRgb));
    query.addQueryItem(QStringLiteral("weight"), semibold ? QStringLiteral("semibold") : QStringLiteral("regular"));
    // Full encoding keeps the # of a colour from starting a URL fragment.
    return QStringLiteral("image://paper/icon/") + symbol + u'?' + query.toString(QUrl::FullyEncoded);
}

QString PaperAppearance::notebookPath(const QString& mark, double width, double height)
{
    using NotebookIcon::Mark;
    const QRectF box(0, 0, width, height);
    if (mark == u"plus")
        return NotebookIcon::svgPath(Mark::plus, box);
    if (mark == u"close")
        return NotebookIcon::svgPath(Mark::close, box);
    if (mark == u"sidebar")
        return NotebookIcon::svgPath(Mark::sidebar, box);
    return {};
}

double PaperAppearance::dotOpacity(int index, double seconds, bool reduceMotion)
{
    return WritingDots::opacity(index, seconds, reduceMotion);
}

QString PaperAppearance::photoSource(const QUrl& photo)
{
    if (!photo.isLocalFile())
        return {};
    QUrlQuery query;
    // The query takes percent sequences as already encoded, so the path is encoded first;
    // otherwise a file named "a%20b" would come back as "a b".
    query.addQueryItem(QStringLiteral("file"), QString::fromUtf8(QUrl::toPercentEncoding(photo.toLocalFile())));
    return QStringLiteral("image://paper/photo?") + query.toString(QUrl::FullyEncoded);
}

int PaperAppearance::photoScale() { return PhotoThumbnail::scale; }
