#pragma once

#include <QString>
#include <QStringView>
#include <QTextBoundaryFinder>

// User-perceived characters: every length limit counts extended grapheme clusters,
// not bytes or UTF-16 units.
namespace Characters {

qsizetype count(const QString& text);

// The first `limit` user-perceived characters of `text` (all of it when shorter).
QString prefix(const QString& text, qsizetype limit);

// Calls visit(cluster, start) for each extended grapheme cluster of `text`, in order;
// `start` is the cluster's offset in UTF-16 units.
template <typename Visit>
void forEach(const QString& text, Visit&& visit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        visit(QStringView(text).sliced(start, end - start), start);
        start = end;
    }
}

// The first code point of a non-empty cluster.
inline char32_t firstCodePoint(QStringView cluster)
{
    if (cluster.size() > 1 && cluster[0].isHighSurrogate() && cluster[1].isLowSurrogate())
        return QChar::surrogateToUcs4(cluster[0], cluster[1]);
    return cluster[0].unicode();
}

}
