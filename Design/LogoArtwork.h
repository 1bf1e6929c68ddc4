#pragma once

#include "PaperTheme.h"

#include <QImage>
#include <QSize>

// The product logo as drawn in the windows: the artwork itself for the accent "Oat", otherwise
// with the accent laid over its bright strokes so that its dark ground shows through.
namespace LogoArtwork {

// The artwork of the application's resources, rendered at `size`.
QImage base(const QSize& size);

// `image` with the theme's tint over it. The tint's alpha is a luminance mask of the image made
// with saturation 0, contrast x 2.3 and brightness - 0.25 (bright parts opaque, dark transparent).
QImage tinted(const QImage& image, const PaperTheme& theme);

constexpr double cornerRadiusFraction = 0.25;

// `image` clipped to a rounded square with corners of 0.25 x its edge.
QImage rounded(const QImage& image);

// base(size), tinted unless the accent is exactly "Oat", clipped to the rounded square.
QImage render(const QSize& size, const PaperTheme& theme);

}
