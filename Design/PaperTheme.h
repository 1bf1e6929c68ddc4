#pragma once

#include <QColor>
#include <QString>

// The paper look of every window: light or dark paper written on in ink, with one accent
// colour the user picks. A value; the palette below is derived from it wherever a view draws.
struct PaperTheme {
    bool light = false;
    QString accentName = QStringLiteral("Oat");

    // sRGB channels from 0 to 1.
    struct RGB {
        double r = 0, g = 0, b = 0;
        bool operator==(const RGB&) const = default;
    };

    // "Sage", "Lilac", "Blue" and "Rose" by exact, case-sensitive name; any other name is Oat.
    // A darker tone on light paper, a lighter one on dark paper.
    [[nodiscard]] RGB accentRGB() const;

    [[nodiscard]] QColor inkColor() const;
    [[nodiscard]] QColor mutedInkColor() const; // secondary text: ink at opacity 0.78
    [[nodiscard]] QColor onAccentColor() const;
    [[nodiscard]] QColor accentColor() const;
    [[nodiscard]] QColor paperColor() const; // paper plus 0.035 x accent
    [[nodiscard]] QColor cardColor() const; // card plus 0.07 x accent; also the composer's field paper
    [[nodiscard]] QColor lineColor() const; // ink at opacity 0.16
    [[nodiscard]] QColor bubbleColor() const; // a user message's bubble
    // The paper's red, for error text and destructive actions (deleting, removing): it reads on
    // paper and card alike.
    [[nodiscard]] QColor destructiveColor() const;
    // The colour laid over the logo's bright strokes; meaningful only when the logo is tinted.
    [[nodiscard]] QColor logoTintColor() const;
    // The logo keeps its own colours only for the exact accent name "Oat".
    [[nodiscard]] bool tintsLogo() const { return accentName != QStringLiteral("Oat"); }

    bool operator==(const PaperTheme&) const = default;
};
