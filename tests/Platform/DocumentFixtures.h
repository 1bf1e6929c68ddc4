#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

// Real documents made for the tests: PDFs written with Qt's PDF writer, JPEGs with an EXIF
// orientation, and images of printed words for text recognition. Drawing text needs a
// QGuiApplication.
namespace DocumentFixtures {

// One A4 page per entry, each holding its text as a text layer, wrapped to the page.
void writeTextPdf(const QString& path, const QStringList& pages);

// One A4 page holding only an image of `words` in large print: no text layer.
void writeImagePdf(const QString& path, const QString& words);

// One A4 page that takes poppler minutes to draw or to read the text of, in 20 KB: six
// levels of forms, each drawing the one below ten times, over a form of a thousand tiny paths.
void writeSlowPdf(const QString& path);

// `source` encrypted with AES-256 by qpdf; it opens only with `password`.
void writeEncryptedPdf(const QString& source, const QString& path, const QString& password);

// An image of `size` with `words` printed large and black on a pale card, over a busy
// photo-like background; `words` empty gives the background alone.
QImage photo(QSize size, const QString& words);

// `image` as a JPEG that records the EXIF `orientation` (1 to 8).
QByteArray jpegWithOrientation(const QImage& image, int orientation);

// The header of a PNG claiming `size` in 8-bit RGB, with a few rows of pixel data only.
QByteArray pngHeaderClaiming(QSize size);

// A whole 8-bit RGB PNG of `size` in one colour: every row is compressed alone and stored
// once per row, so 40,000 × 40,000 pixels take about 5 MB and a moment to make.
QByteArray solidPng(QSize size, QRgb colour);

// Output of a poppler-utils tool (pdfinfo, pdftotext, …) run with `arguments`.
QString run(const QString& program, const QStringList& arguments);

void writeFile(const QString& path, const QByteArray& bytes);

// What `work` wrote to standard error (the descriptor itself, so libraries' writes count).
QByteArray standardErrorOf(const std::function<void()>& work);

}
