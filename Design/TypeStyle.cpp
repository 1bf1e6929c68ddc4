/*
 * Builds the font roles on one family name. The first role asked for registers the bundled faces
 * through family(), and every later one reuses that name.
 */
#include "TypeStyle.h"

#include <QFontDatabase>
#include <QStringList>

namespace TypeStyle {

QString family()
{
    static const QString registered = [] {
        QString name;
        for (const char* face : { ":/Design/fonts/ComicNeue-Light.otf", ":/Design/fonts/ComicNeue-Regular.otf",
                 ":/Design/fonts/ComicNeue-Bold.otf" }) {
            const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(face));
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            // A face that fails to load has no families and is skipped; the first that loads names
            // the family, and the name stays empty if none does.
            if (name.isEmpty() && !families.isEmpty())
                name = families.constFirst();
        }
        return name;
    }();
    return registered;
}

namespace {

QFont face(QFont::Weight weight, int pixelSize)
{
    QFont font(family());
    // The faces share one family name, so the weight is what selects the file.
    font.setWeight(weight);
    font.setPixelSize(pixelSize);
    return font;
}

}

QFont light(int pixelSize)
{
    return face(QFont::Light, pixelSize);
}

const QFont& body()
{
    static const QFont font = light(bodySize);
    return font;
}

const QFont& caption()
{
    static const QFont font = light(captionSize);
    return font;
}

const QFont& figures()
{
    static const QFont font = face(QFont::Normal, captionSize);
    return font;
}

const QFont& title()
{
    static const QFont font = face(QFont::Bold, titleSize);
    return font;
}

}
