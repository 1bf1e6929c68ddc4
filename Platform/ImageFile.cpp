#include "ImageFile.h"

#include "CancellationError.h"

#include <QImageReader>

namespace ImageFile {

namespace {

// The size as stored, before the recorded orientation turns it; invalid as uprightSize() is.
QSize storedSize(QImageReader& reader)
{
    const QSize stored = reader.size();
    if (stored.isEmpty() || qint64(stored.width()) * stored.height() > pixelLimit)
        return {};
    return stored;
}

bool isTurned(const QImageReader& reader)
{
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
}

}

QSize uprightSize(const QString& path)
{
    QImageReader reader(path);
    const QSize stored = storedSize(reader);
    return stored.isValid() && isTurned(reader) ? stored.transposed() : stored;
}

QImage readFitted(const QString& path, QSize bounds, const std::stop_token& stop)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = storedSize(reader);
    if (!stored.isValid())
        return {};
    // The scaled size applies to the picture as stored, before it is turned upright.
    const QSize storedBounds = isTurned(reader) ? bounds.transposed() : bounds;
    if (stored.width() > storedBounds.width() || stored.height() > storedBounds.height())
        reader.setScaledSize(stored.scaled(storedBounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    CancellationError::check(stop);
    QImage image = reader.read();
    CancellationError::check(stop);
    return image;
}

}
