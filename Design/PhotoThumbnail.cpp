/*
 * Draws a photo at the size its message row needs. The upright size is read first, so the file can
 * then be decoded straight to the target size.
 */
#include "PhotoThumbnail.h"

#include "ImageFile.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace PhotoThumbnail {

QSizeF shownSize(const QSize& pixels)
{
    if (pixels.isEmpty())
        return QSizeF(0, 0);
    // The 1.0 prevents enlargement: 1040 x 400 pixels give min(1, 0.25, 0.5), so 260 x 100 points.
    const double fit = std::min({ 1.0, largestWidth / pixels.width(), largestHeight / pixels.height() });
    return QSizeF(pixels) * fit;
}

QImage render(const QString& file)
{
    const QSize upright = ImageFile::uprightSize(file);
    if (!upright.isValid())
        return {};
    // A very thin photo can round to 0 on one side, which would make an empty image, so each side
    // is at least 1.
    const QSize target = (shownSize(upright) * scale).toSize().expandedTo(QSize(1, 1));
    const QImage photo = ImageFile::readFitted(file, target);
    if (photo.isNull())
        return {};
    QImage out(target, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(QPointF(), QSizeF(target)), cornerRadius * scale, cornerRadius * scale);
    painter.setClipPath(rounded);
    painter.drawImage(QRectF(QPointF(), QSizeF(target)), photo);
    return out;
}

}
