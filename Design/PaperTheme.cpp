/*
 * Derives the palette from two inputs, the light flag and the accent name. Each colour function
 * picks a base for light or dark paper, some blend in a share of the accent, and color() converts
 * the result to a QColor. Nothing is cached, so a changed theme shows at the next call.
 */
#include "PaperTheme.h"

#include <array>

namespace {

struct AccentRow {
    const char16_t* name;
    PaperTheme::RGB light;
    PaperTheme::RGB dark;
};

constexpr std::array<AccentRow, 4> namedAccents { {
    { u"Sage", { 0.24, 0.37, 0.27 }, { 0.67, 0.78, 0.63 } },
    { u"Lilac", { 0.42, 0.29, 0.53 }, { 0.79, 0.69, 0.87 } },
    { u"Blue", { 0.22, 0.36, 0.50 }, { 0.65, 0.78, 0.91 } },
    { u"Rose", { 0.51, 0.27, 0.33 }, { 0.88, 0.68, 0.72 } },
} };
constexpr AccentRow oat { u"Oat", { 0.39, 0.32, 0.23 }, { 0.86, 0.78, 0.64 } };

QColor color(const PaperTheme::RGB& c, double opacity = 1)
{
    return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(opacity));
}

// The weights are not normalised: callers pass pairs that add up to 1, which keeps each channel
// between 0 and 1.
PaperTheme::RGB mix(const PaperTheme::RGB& base, double baseWeight, const PaperTheme::RGB& accent, double accentWeight)
{
    return { baseWeight * base.r + accentWeight * accent.r, baseWeight * base.g + accentWeight * accent.g,
        baseWeight * base.b + accentWeight * accent.b };
}

PaperTheme::RGB ink(bool light) { return light ? PaperTheme::RGB { 0.16, 0.15, 0.14 } : PaperTheme::RGB { 0.96, 0.93, 0.87 }; }

}

PaperTheme::RGB PaperTheme::accentRGB() const
{
    // Starting at Oat makes it the result when no name matches, so "sage" or an empty name gives
    // Oat.
    const AccentRow* row = &oat;
    for (const auto& candidate : namedAccents) {
        if (accentName == QStringView(candidate.name)) {
            row = &candidate;
            break;
        }
    }
    return light ? row->light : row->dark;
}

QColor PaperTheme::inkColor() const { return color(ink(light)); }
QColor PaperTheme::mutedInkColor() const { return color(ink(light), 0.78); }
QColor PaperTheme::lineColor() const { return color(ink(light), 0.16); }

QColor PaperTheme::onAccentColor() const
{
    return color(light ? RGB { 0.99, 0.98, 0.96 } : RGB { 0.12, 0.11, 0.10 });
}

QColor PaperTheme::accentColor() const { return color(accentRGB()); }

QColor PaperTheme::paperColor() const
{
    const RGB base = light ? RGB { 0.935, 0.895, 0.815 } : RGB { 0.105, 0.100, 0.095 };
    // Light paper with the Oat accent has red 0.965 x 0.935 + 0.035 x 0.39, about 0.916.
    return color(mix(base, 0.965, accentRGB(), 0.035));
}

QColor PaperTheme::cardColor() const
{
    const RGB base = light ? RGB { 0.895, 0.845, 0.745 } : RGB { 0.17, 0.16, 0.15 };
    return color(mix(base, 0.93, accentRGB(), 0.07));
}

QColor PaperTheme::bubbleColor() const
{
    // These are the bases of paperColor() with a larger share of accent; change both places
    // together or bubbles drift from the paper.
    return light ? color(mix({ 0.935, 0.895, 0.815 }, 0.86, accentRGB(), 0.14))
                 : color(mix({ 0.105, 0.1, 0.095 }, 0.8, accentRGB(), 0.2));
}

QColor PaperTheme::destructiveColor() const
{
    return color(light ? RGB { 0.66, 0.13, 0.11 } : RGB { 0.98, 0.50, 0.45 });
}

QColor PaperTheme::logoTintColor() const
{
    const double x = light ? 0.35 : 0;
    return color(mix(accentRGB(), 1 - x, { 0.96, 0.93, 0.87 }, x));
}
