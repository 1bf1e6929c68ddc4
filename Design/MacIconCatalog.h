#pragma once

#include "NotebookIcon.h"

#include <QString>

#include <optional>

// How an icon name is drawn: one of the hand-drawn marks, or a symbol of our own SVG set at
// the size and weight of the system symbol it stands for. Always centred in a 22 x 22 frame.
namespace MacIconCatalog {

struct Drawing {
    std::optional<NotebookIcon::Mark> mark; // set for "plus", "xmark" and "sidebar.left"
    QString symbol; // the symbol name otherwise
    int pointSize = 17;
    bool semibold = false;
    bool operator==(const Drawing&) const = default;
};

Drawing markDrawing(NotebookIcon::Mark mark);
Drawing symbolDrawing(const QString& symbol, int pointSize, bool semibold);

// Names compare exactly: "Plus" is a symbol, not the hand-drawn plus.
Drawing drawing(const QString& name);

// The SVG of a symbol in the application's resources; none when the set lacks it.
std::optional<QString> symbolResource(const QString& symbol);

}
