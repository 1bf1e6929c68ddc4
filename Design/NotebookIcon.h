#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

// The three icons that look drawn by hand with a pen: a few slightly bent strokes each,
// stroked 1.7 wide with round caps and joins in a 22 x 22 frame.
namespace NotebookIcon {

enum class Mark { plus, close, sidebar };

struct Command {
    enum class Kind { move, quad, line };
    Kind kind = Kind::move;
    QPointF point;
    QPointF control; // only for quad
    bool operator==(const Command&) const = default;
};

constexpr double strokeWidth = 1.7;
constexpr double frameSize = 22;

// The mark's strokes placed in `rect`, y growing downwards.
std::vector<Command> strokes(Mark mark, const QRectF& rect);

// The same strokes as SVG path data, for a QML Shape.
QString svgPath(Mark mark, const QRectF& rect);

}
