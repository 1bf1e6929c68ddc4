#include "TypeStyle.h"

#include <QFontDatabase>
#include <QStringList>

namespace TypeStyle {

QString family()
{
    static const QString registered = [] {
        QString name;
        for (const char* face : { ":/Design/fonts/ComicNeue-Light.otf", ":/Design/fonts/ComicNeue-Bold.otf" }) {
            const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(face));
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (name.isEmpty() && !families.isEmpty())
                name = families.constFirst();
        }
        return name;
    }();
    return registered;
}

}
