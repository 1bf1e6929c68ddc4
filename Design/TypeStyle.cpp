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
            if (name.isEmpty() && !families.isEmpty())
                name = families.constFirst();
        }
        return name;
    }();
    return registered;
}

QFont light(int pixelSize)
{
    QFont font(family());
    font.setWeight(QFont::Light);
    font.setPixelSize(pixelSize);
    return font;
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
    static const QFont font = [] {
        QFont regular(family());
        regular.setWeight(QFont::Normal);
        regular.setPixelSize(captionSize);
        return regular;
    }();
    return font;
}

const QFont& title()
{
    static const QFont font = [] {
        QFont bold(family());
        bold.setWeight(QFont::Bold);
        bold.setPixelSize(titleSize);
        return bold;
    }();
    return font;
}

}
