/*
 * Stores each mark as a table of pen steps in fractions of a rectangle, and scales them to the
 * rectangle asked for. strokes() yields the placed points and svgPath() formats those same points
 * as text, so a change to a table reaches both.
 */
#include "NotebookIcon.h"

#include <QStringList>

#include <span>

namespace NotebookIcon {

namespace {

using Kind = Command::Kind;

// Points as fractions of the rectangle.
struct Step {
    // In a table row the end point comes before the control point, the reverse of the order SVG
    // uses for Q.
    Kind kind;
    double fx, fy;
    double cx = 0, cy = 0;
};

// Each move lifts the pen and starts a new stroke, so this mark is two separate, slightly bent
// lines.
constexpr Step plusSteps[] = {
    { Kind::move, 0.14, 0.51 },
    { Kind::quad, 0.88, 0.48, 0.49, 0.46 },
    { Kind::move, 0.51, 0.12 },
    { Kind::quad, 0.48, 0.88, 0.46, 0.51 },
};

constexpr Step closeSteps[] = {
    { Kind::move, 0.22, 0.18 },
    { Kind::quad, 0.80, 0.82, 0.45, 0.53 },
    { Kind::move, 0.79, 0.20 },
    { Kind::quad, 0.19, 0.80, 0.55, 0.45 },
};

// A rounded frame that ends on its own start, a divider near its left, two short lines on the right.
constexpr Step sidebarSteps[] = {
    { Kind::move, 0.20, 0.13 },
    { Kind::quad, 0.87, 0.19, 0.86, 0.08 },
    { Kind::quad, 0.83, 0.87, 0.92, 0.86 },
    { Kind::quad, 0.12, 0.80, 0.12, 0.94 },
    { Kind::quad, 0.20, 0.13, 0.08, 0.15 },
    { Kind::move, 0.36, 0.14 },
    { Kind::quad, 0.35, 0.86, 0.39, 0.51 },
    { Kind::move, 0.52, 0.35 },
    { Kind::line, 0.73, 0.34 },
    { Kind::move, 0.51, 0.52 },
    { Kind::line, 0.69, 0.53 },
};

// The span points into the constant tables above, so it stays valid after the return.
std::span<const Step> stepsOf(Mark mark)
{
    switch (mark) {
    case Mark::plus:
        return plusSteps;
    case Mark::close:
        return closeSteps;
    case Mark::sidebar:
        return sidebarSteps;
    }
    // Reached only by a value outside the enumeration, which then has no strokes.
    return {};
}

}

std::vector<Command> strokes(Mark mark, const QRectF& rect)
{
    const auto place = [&](double fx, double fy) {
        // In a 22 x 22 rectangle at the origin, the plus starts at (3.08, 11.22).
        return QPointF(rect.x() + rect.width() * fx, rect.y() + rect.height() * fy);
    };
    std::vector<Command> commands;
    for (const Step& step : stepsOf(mark)) {
        Command command { .kind = step.kind, .point = place(step.fx, step.fy), .control = {} };
        if (step.kind == Kind::quad)
            command.control = place(step.cx, step.cy);
        commands.push_back(command);
    }
    return commands;
}

QString svgPath(Mark mark, const QRectF& rect)
{
    // Fixed notation with three decimals avoids exponents in the path; 3.08 becomes 3.080.
    const auto number = [](double v) { return QString::number(v, 'f', 3); };
    QStringList parts;
    for (const Command& c : strokes(mark, rect)) {
        const QString point = number(c.point.x()) + u' ' + number(c.point.y());
        switch (c.kind) {
        case Kind::move:
            parts << QStringLiteral("M ") + point;
            break;
        case Kind::line:
            parts << QStringLiteral("L ") + point;
            break;
        case Kind::quad:
            // SVG wants the control point first. The first stroke of the plus at 22 x 22 reads "M
            // 3.080 11.220 Q 10.780 10.120 19.360 10.560".
            parts << QStringLiteral("Q ") + number(c.control.x()) + u' ' + number(c.control.y()) + u' ' + point;
            break;
        }
    }
    return parts.join(u' ');
}

}
