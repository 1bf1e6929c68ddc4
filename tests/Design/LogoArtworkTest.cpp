/*
 * Checks how the logo and the symbol icons take their colours. A three-pixel image shows which
 * parts of the artwork the tint reaches, the real artwork shows when tinting is skipped and how
 * the corners are cut, and the image provider is asked for known and unknown symbols.
 */
#include "LogoArtwork.h"
#include "PaperImageProvider.h"

#include <gtest/gtest.h>

namespace {

// Each call builds a new image, so a test can tint one copy and compare it with another.
QImage swatches()
{
    // A bright stroke, a dark ground and a transparent corner.
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(250, 245, 235, 255));
    image.setPixel(1, 0, qRgba(30, 26, 22, 255));
    image.setPixel(2, 0, qRgba(0, 0, 0, 0));
    return image;
}

TEST(LogoArtwork, TintTakesTheBrightStrokesAndLeavesTheDarkGround)
{
    const PaperTheme rose { .light = false, .accentName = QStringLiteral("Rose") };
    const QImage tinted = LogoArtwork::tinted(swatches(), rose);
    const QColor tint = rose.logoTintColor();

    const QColor stroke = tinted.pixelColor(0, 0);
    // The tolerance of 0.02 is about five steps of 255, since the stroke is bright but not pure
    // white.
    EXPECT_NEAR(stroke.redF(), tint.redF(), 0.02);
    EXPECT_NEAR(stroke.greenF(), tint.greenF(), 0.02);
    EXPECT_NEAR(stroke.blueF(), tint.blueF(), 0.02);

    EXPECT_EQ(tinted.pixel(1, 0), swatches().pixel(1, 0));
    EXPECT_EQ(qAlpha(tinted.pixel(2, 0)), 0);
}

TEST(LogoArtwork, OatShowsTheArtworkUntouchedAndOtherNamesTintIt)
{
    const QSize size(32, 32);
    const QImage artwork = LogoArtwork::base(size);
    // Without artwork the comparisons below would mean nothing, so the test ends here.
    ASSERT_FALSE(artwork.isNull());
    EXPECT_EQ(LogoArtwork::render(size, PaperTheme { .light = true, .accentName = QStringLiteral("Oat") }),
        LogoArtwork::rounded(artwork));
    // The accent name is compared with its case: oat is not Oat and gets the tint.
    EXPECT_NE(LogoArtwork::render(size, PaperTheme { .light = true, .accentName = QStringLiteral("oat") }),
        LogoArtwork::rounded(artwork));
    // The corner lies outside the rounded square; the middle of an edge inside it.
    EXPECT_EQ(qAlpha(LogoArtwork::rounded(artwork).pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(LogoArtwork::rounded(artwork).pixel(16, 0)), 255);
}

TEST(PaperImageProvider, DrawsSymbolsInTheAskedInkAndRefusesUnknownOnes)
{
    PaperImageProvider provider;
    QSize size;
    // A bare # starts the fragment of a URL, so the ink's # is written as %23.
    const QImage stop = provider.requestImage(QStringLiteral("icon/stop.fill?ink=%23ff0000&weight=semibold"), &size, QSize(24, 24));
    // The size is asserted first because pixel 12, 12, the middle of a 24 by 24 image, is read
    // next.
    ASSERT_EQ(size, QSize(24, 24));
    const QColor centre = stop.pixelColor(12, 12);
    EXPECT_GT(centre.redF(), 0.9);
    EXPECT_LT(centre.greenF(), 0.1);

    EXPECT_TRUE(provider.requestImage(QStringLiteral("icon/no.such.symbol"), &size, QSize(24, 24)).isNull());
    // Whatever is not a colour never reaches the document.
    const QByteArray document = PaperImageProvider::symbolDocument(
        QStringLiteral(":/Design/icons/stop.fill.svg"), QStringLiteral("#102030"), QStringLiteral("none"), false);
    // The colour must stand in the document and the {ink} placeholder must be gone.
    EXPECT_TRUE(document.contains("#102030"));
    EXPECT_FALSE(document.contains("{ink}"));
}

}
