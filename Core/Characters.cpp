/*
 * Steps through text with a grapheme boundary finder, so a letter and its combining marks count as
 * one and are never split.
 */
#include "Characters.h"

#include <QTextBoundaryFinder>

qsizetype Characters::count(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype clusters = 0;
    while (finder.toNextBoundary() != -1)
        ++clusters;
    return clusters;
}

QString Characters::prefix(const QString& text, qsizetype limit)
{
    if (limit <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype clusters = 0;
    qsizetype end = 0;
    while (clusters < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        end = next;
        ++clusters;
    }
    // `end` is a UTF-16 offset on a cluster boundary, as left() counts units.
    return text.left(end);
}
