/*
 * Substitutes a fixed name when the stored one is blank.
 */
#include "AIProfile.h"

QString AIProfile::displayName() const
{
    for (const QChar c : name) {
        if (!c.isSpace())
            return name;
    }
    return QStringLiteral("Velmio");
}
