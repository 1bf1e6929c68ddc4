/*
 * Checks the colours PaperTheme derives from a light flag and an accent name. The palette's
 * expected values are written out as mixing sums, so a changed weight or base colour fails in the
 * channel it affects. Names are checked for an exact match with a fallback to Oat, while the
 * destructive red is judged by measured hue, saturation and contrast instead of fixed numbers. The
 * themes are plain values built inside the tests, so no state passes from one test to another.
 */
#include "PaperTheme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// One step of an 8-bit channel, about 0.0039, which absorbs the rounding of QColor's integer
// components.
constexpr double tolerance = 1.0 / 255;

void expectColour(const QColor& got, double r, double g, double b, double a = 1)
{
    EXPECT_NEAR(got.redF(), r, tolerance) << "red";
    EXPECT_NEAR(got.greenF(), g, tolerance) << "green";
    EXPECT_NEAR(got.blueF(), b, tolerance) << "blue";
    EXPECT_NEAR(got.alphaF(), a, tolerance) << "alpha";
}

TEST(PaperTheme, AccentNamesMatchExactlyAndEverythingElseIsOat)
{
    struct Case {
        const char* name;
        bool light;
        PaperTheme::RGB expected;
    };
    const Case cases[] = {
        { "Sage", false, { 0.67, 0.78, 0.63 } },
        { "Lilac", true, { 0.42, 0.29, 0.53 } },
        { "Blue", false, { 0.65, 0.78, 0.91 } },
        { "Rose", true, { 0.51, 0.27, 0.33 } },
        { "Oat", false, { 0.86, 0.78, 0.64 } },
        { "sage", false, { 0.86, 0.78, 0.64 } }, // lower case is not Sage
        { "", true, { 0.39, 0.32, 0.23 } },
        { "Teal", false, { 0.86, 0.78, 0.64 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_EQ adds no tolerance here, unlike expectColour. The extra parentheses keep the
        // commas inside the braces from splitting the macro's arguments.
        EXPECT_EQ((PaperTheme { .light = c.light, .accentName = QString::fromUtf8(c.name) }.accentRGB()), c.expected);
    }
}

TEST(PaperTheme, DefaultIsDarkPaperWithOat)
{
    const PaperTheme theme;
    EXPECT_FALSE(theme.light);
    EXPECT_EQ(theme.accentName, QStringLiteral("Oat"));
    EXPECT_FALSE(theme.tintsLogo());
}

TEST(PaperTheme, PaletteMixesTheAccentIntoPaperAndCard)
{
    const PaperTheme dark { .light = false, .accentName = QStringLiteral("Oat") };
    expectColour(dark.inkColor(), 0.96, 0.93, 0.87);
    expectColour(dark.onAccentColor(), 0.12, 0.11, 0.10);
    // Paper is 3.5% accent over a base of (0.105, 0.1, 0.095), with the base already scaled: 0.965
    // * 0.105 = 0.101325, and 0.035 * 0.86 brings red to about 0.1314. The card takes 7% over
    // (0.17, 0.16, 0.15).
    expectColour(dark.paperColor(), 0.101325 + 0.035 * 0.86, 0.0965 + 0.035 * 0.78, 0.091675 + 0.035 * 0.64);
    expectColour(dark.cardColor(), 0.1581 + 0.07 * 0.86, 0.1488 + 0.07 * 0.78, 0.1395 + 0.07 * 0.64);
    // Lines and muted ink are the ink colour itself with a lower alpha, so only the fourth value
    // differs.
    expectColour(dark.lineColor(), 0.96, 0.93, 0.87, 0.16);
    expectColour(dark.mutedInkColor(), 0.96, 0.93, 0.87, 0.78);
    // The bubble uses the same base as the paper but 20% accent: red is 0.172 + 0.084 = 0.256. On
    // light paper the accent's share is 14%.
    expectColour(dark.bubbleColor(), 0.2 * 0.86 + 0.8 * 0.105, 0.2 * 0.78 + 0.8 * 0.1, 0.2 * 0.64 + 0.8 * 0.095);

    const PaperTheme light { .light = true, .accentName = QStringLiteral("Sage") };
    expectColour(light.inkColor(), 0.16, 0.15, 0.14);
    expectColour(light.accentColor(), 0.24, 0.37, 0.27);
    expectColour(light.paperColor(), 0.902275 + 0.035 * 0.24, 0.863675 + 0.035 * 0.37, 0.786475 + 0.035 * 0.27);
    expectColour(light.cardColor(), 0.83235 + 0.07 * 0.24, 0.78585 + 0.07 * 0.37, 0.69285 + 0.07 * 0.27);
    expectColour(light.bubbleColor(), 0.14 * 0.24 + 0.86 * 0.935, 0.14 * 0.37 + 0.86 * 0.895, 0.14 * 0.27 + 0.86 * 0.815);
}

TEST(PaperTheme, LogoIsTintedForEveryNameButExactlyOat)
{
    EXPECT_FALSE((PaperTheme { .light = true, .accentName = QStringLiteral("Oat") }.tintsLogo()));
    EXPECT_TRUE((PaperTheme { .light = false, .accentName = QStringLiteral("oat") }.tintsLogo()));
    EXPECT_TRUE((PaperTheme { .light = false, .accentName = QString() }.tintsLogo()));

    // Toward (0.96, 0.93, 0.87) by 0.35 on light paper, the plain accent on dark paper.
    expectColour(PaperTheme { .light = false, .accentName = QStringLiteral("Rose") }.logoTintColor(), 0.88, 0.68, 0.72);
    expectColour(PaperTheme { .light = true, .accentName = QStringLiteral("Rose") }.logoTintColor(),
        0.35 * 0.96 + 0.65 * 0.51, 0.35 * 0.93 + 0.65 * 0.27, 0.35 * 0.87 + 0.65 * 0.33);
}

// WCAG's contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking the larger luminance first makes the order of the arguments irrelevant. The 0.05
    // keeps black from dividing by zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(PaperTheme, DestructiveRedReadsOnPaperAndCardWithEveryAccent)
{
    for (const bool light : { true, false }) {
        for (const char* accent : { "Oat", "Sage", "Lilac", "Blue", "Rose" }) {
            SCOPED_TRACE(testing::Message() << accent << (light ? " on light paper" : " on dark paper"));
            const PaperTheme theme { .light = light, .accentName = QString::fromUtf8(accent) };
            const QColor red = theme.destructiveColor();
            const int hue = red.hslHue();
            // Red lies at both ends of the hue circle, hence two ranges. A grey has hue -1 and
            // would pass here, so the saturation check below is needed to reject it.
            EXPECT_TRUE(hue <= 12 || hue >= 348) << hue; // a red, not an orange or a pink
            EXPECT_GT(red.hslSaturationF(), 0.5);
            EXPECT_GE(contrast(red, theme.paperColor()), 4.5);
            EXPECT_GE(contrast(red, theme.cardColor()), 4.5);
        }
    }
}

}
