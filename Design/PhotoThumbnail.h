#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

// A photo attachment as a message row shows it: fitted within 260 x 200 points with its aspect
// ratio kept, never enlarged, its corners rounded to a radius of 12 points.
namespace PhotoThumbnail {

constexpr double largestWidth = 260;
constexpr double largestHeight = 200;
constexpr double cornerRadius = 12;
// Pixels drawn per point, so the photo stays sharp on dense screens.
constexpr int scale = 2;

// The size in points a photo of `pixels` is shown at.
QSizeF shownSize(const QSize& pixels);

// The photo in `file` drawn at `scale` pixels per point of its shown size and clipped to the
// rounded rectangle (transparent outside it), decoded at that size. Null when the file holds
// no readable image or one above ImageFile::pixelLimit.
QImage render(const QString& file);

}
