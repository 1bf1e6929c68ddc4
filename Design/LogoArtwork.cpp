/*
 * Renders the logo from its SVG resource, lays the theme's tint over it when the theme asks for
 * one, and rounds the corners. render() chains the steps in that order, so tinting sees the full
 * square artwork and clipping comes last.
 */
#include "LogoArtwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>

namespace LogoArtwork {

namespace {

double maskAlpha(QRgb pixel)
{
    // Rec. 709 luminance, then contrast about the middle grey, then brightness; clamped once at
    // the end, as a filter chain in floating point does.
    const double luminance = 0.2126 * qRed(pixel) / 255.0 + 0.7152 * qGreen(pixel) / 255.0 + 0.0722 * qBlue(pixel) / 255.0;
    // Luminance 0.5 gives 0.25; about 0.39 and below give 0, about 0.83 and above give 1.
    return std::clamp((luminance - 0.5) * 2.3 + 0.5 - 0.25, 0.0, 1.0);
}

}

QImage base(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/Design/OfficialLogo.svg"));
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

QImage tinted(const QImage& image, const PaperTheme& theme)
{
    // Unpremultiplied pixels keep the luminance and the blend independent of alpha, which is
    // applied separately below.
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    const QColor tint = theme.logoTintColor();
    for (int y = 0; y < result.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const QRgb pixel = row[x];
            // The mask is the logo itself, so transparent parts of the logo stay transparent.
            const double a = maskAlpha(pixel) * qAlpha(pixel) / 255.0;
            // With under 200, over 1.0 and a 0.25 the result is 150 + 63.75, rounded to 214.
            const auto blend = [a](int under, double over) { return int(std::lround(under * (1 - a) + over * 255 * a)); };
            row[x] = qRgba(blend(qRed(pixel), tint.redF()), blend(qGreen(pixel), tint.greenF()),
                blend(qBlue(pixel), tint.blueF()), qAlpha(pixel));
        }
    }
    return result;
}

QImage rounded(const QImage& image)
{
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shorter edge counts, so a 64 x 64 image gets a radius of 16.
    const double radius = cornerRadiusFraction * std::min(image.width(), image.height());
    QPainterPath clip;
    clip.addRoundedRect(QRectF(image.rect()), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, image);
    return result;
}

QImage render(const QSize& size, const PaperTheme& theme)
{
    QImage image = base(size);
    return rounded(theme.tintsLogo() ? tinted(image, theme) : image);
}

}
