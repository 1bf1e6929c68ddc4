/*
 * Checks the marks drawn as path commands and the catalog that picks, by name, between such a mark
 * and an SVG symbol. The mark tests compare points and command kinds for given rectangles. The
 * catalog tests build their expected drawings with the catalog's own functions, so they pin which
 * drawing is chosen and not how it looks.
 */
#include "MacIconCatalog.h"
#include "NotebookIcon.h"

#include <gtest/gtest.h>

namespace {

using NotebookIcon::Command;
using NotebookIcon::Mark;

// The points come from scaling in floating point, so they are compared within a tiny tolerance.
void expectPoint(const QPointF& got, double x, double y)
{
    EXPECT_NEAR(got.x(), x, 1e-9);
    EXPECT_NEAR(got.y(), y, 1e-9);
}

TEST(NotebookIcon, PathScalesWithTheRectangleItIsGiven)
{
    const auto plus = NotebookIcon::strokes(Mark::plus, QRectF(0, 0, 22, 22));
    // The elements are read by index below, so a wrong count has to end the test.
    ASSERT_EQ(plus.size(), 4u);
    EXPECT_EQ(plus[0].kind, Command::Kind::move);
    // The start lies at 0.14 of the width and 0.51 of the height: 0.14 * 22 = 3.08 and 0.51 * 22 =
    // 11.22.
    expectPoint(plus[0].point, 3.08, 11.22);
    EXPECT_EQ(plus[1].kind, Command::Kind::quad);
    expectPoint(plus[1].point, 19.36, 10.56);
    expectPoint(plus[1].control, 10.78, 10.12);

    const auto close = NotebookIcon::strokes(Mark::close, QRectF(10, 20, 100, 50));
    // Both the origin and the two side lengths count: 10 + 0.22 * 100 = 32 and 20 + 0.18 * 50 =
    // 29.
    expectPoint(close[0].point, 32, 29);
}

TEST(NotebookIcon, SidebarFrameEndsOnItsStartAndEndsWithTwoStraightLines)
{
    const auto sidebar = NotebookIcon::strokes(Mark::sidebar, QRectF(0, 0, 1, 1));
    ASSERT_EQ(sidebar.size(), 11u);
    // The fifth command returns to the first point, which closes the frame.
    EXPECT_EQ(sidebar[4].point, sidebar[0].point);
    EXPECT_EQ(sidebar[8].kind, Command::Kind::line);
    EXPECT_EQ(sidebar[10].kind, Command::Kind::line);
    // Each M begins a new stroke, so the mark is made of four separate ones.
    EXPECT_EQ(NotebookIcon::svgPath(Mark::sidebar, QRectF(0, 0, 100, 100)).count(u'M'), 4);
}

TEST(MacIconCatalog, NamesCompareExactlyAndPickTheSymbolSize)
{
    struct Case {
        const char* name;
        MacIconCatalog::Drawing expected;
    };
    // Plus with a capital is not the mark and falls through to a symbol. Symbols have size 17
    // except square.and.pencil with 20, and the last argument is true for arrow.up, stop.fill and
    // waveform.
    const Case cases[] = {
        { "plus", MacIconCatalog::markDrawing(Mark::plus) },
        { "xmark", MacIconCatalog::markDrawing(Mark::close) },
        { "sidebar.left", MacIconCatalog::markDrawing(Mark::sidebar) },
        { "Plus", MacIconCatalog::symbolDrawing(QStringLiteral("Plus"), 17, false) },
        { "arrow.up", MacIconCatalog::symbolDrawing(QStringLiteral("arrow.up"), 17, true) },
        { "stop.fill", MacIconCatalog::symbolDrawing(QStringLiteral("stop.fill"), 17, true) },
        { "waveform", MacIconCatalog::symbolDrawing(QStringLiteral("waveform"), 17, true) },
        { "square.and.pencil", MacIconCatalog::symbolDrawing(QStringLiteral("square.and.pencil"), 20, false) },
        { "gearshape", MacIconCatalog::symbolDrawing(QStringLiteral("gearshape"), 17, false) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MacIconCatalog::drawing(QString::fromUtf8(c.name)), c.expected);
    }
}

TEST(MacIconCatalog, EverySymbolTheWindowsNameHasAnSvgOfOurOwn)
{
    // This list is kept by hand, so a symbol newly used in a window is covered only once its name
    // is added here.
    for (const char* symbol : { "waveform", "arrow.up", "stop.fill", "square.and.pencil", "magnifyingglass", "pin.fill",
             "internaldrive", "gearshape", "doc.text", "photo", "xmark.circle.fill", "doc.on.doc", "speaker.wave.2",
             "arrow.clockwise" }) {
        SCOPED_TRACE(symbol);
        EXPECT_TRUE(MacIconCatalog::symbolResource(QString::fromUtf8(symbol)));
    }
    EXPECT_FALSE(MacIconCatalog::symbolResource(QStringLiteral("no.such.symbol")));
}

}
