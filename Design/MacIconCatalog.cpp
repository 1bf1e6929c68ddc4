/*
 * Decides from an icon's name whether it is a hand-drawn mark or a symbol, and finds a symbol's
 * SVG. drawing() doesn't check that the SVG exists; symbolResource() answers that separately.
 */
#include "MacIconCatalog.h"

#include <QFile>

namespace MacIconCatalog {

Drawing markDrawing(NotebookIcon::Mark mark)
{
    // The symbol stays empty and size and weight keep their defaults.
    Drawing drawing;
    drawing.mark = mark;
    return drawing;
}

Drawing symbolDrawing(const QString& symbol, int pointSize, bool semibold)
{
    Drawing drawing;
    drawing.symbol = symbol;
    drawing.pointSize = pointSize;
    drawing.semibold = semibold;
    return drawing;
}

Drawing drawing(const QString& name)
{
    using NotebookIcon::Mark;
    if (name == u"plus")
        return markDrawing(Mark::plus);
    if (name == u"xmark")
        return markDrawing(Mark::close);
    if (name == u"sidebar.left")
        return markDrawing(Mark::sidebar);
    if (name == u"waveform" || name == u"arrow.up" || name == u"stop.fill")
        return symbolDrawing(name, 17, true);
    if (name == u"square.and.pencil")
        return symbolDrawing(name, 20, false);
    // Any name not listed above ends here, even one without an SVG.
    return symbolDrawing(name, 17, false);
}

std::optional<QString> symbolResource(const QString& symbol)
{
    const QString path = QStringLiteral(":/Design/icons/") + symbol + QStringLiteral(".svg");
    if (!QFile::exists(path))
        return std::nullopt;
    return path;
}

}
