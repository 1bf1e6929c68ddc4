#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <stop_token>

// Pictures read from files at the size they are used at. A picture's dimensions are read
// before any pixel: decoding takes time in proportion to the stored pixels whatever size is
// asked for, so a picture above pixelLimit is refused undecoded.
namespace ImageFile {

// More than a phone camera's photo holds; a picture this large still decodes in well under
// a second.
constexpr qint64 pixelLimit = 100'000'000;

// The picture's size with its recorded orientation applied; invalid when the file holds no
// picture of a known format and size, or one above pixelLimit.
QSize uprightSize(const QString& path);

// The picture upright, decoded straight to fit within `bounds` with its aspect ratio kept,
// never enlarged. Null where uprightSize() is invalid or the pixels cannot be decoded. Throws
// CancellationError when `stop` is requested, checked before and after decoding.
QImage readFitted(const QString& path, QSize bounds, const std::stop_token& stop = {});

}
