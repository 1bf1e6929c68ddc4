#include "PhotoThumbnail.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace PhotoThumbnail {

QSizeF shownSize(const QSize& pixels)
{
    if (pixels.isEmpty())
        return QSizeF(0, 0);
    const double fit = std::min({ 1.0, largestWidth / pixels.width(), largestHeight / pixels.height() });
    return QSizeF(pixels) * fit;
}

QImage render(const QString& file)
{
    QImageReader reader(file);
    reader.setAutoTransform(true);
    const QImage photo = reader.read();
    if (photo.isNull())
        return {};
    const QSize target = (shownSize(photo.size()) * scale).toSize().expandedTo(QSize(1, 1));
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
