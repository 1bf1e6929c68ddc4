/*
 * Checks how PhotoThumbnail sizes and renders photos, from the pure size calculation to image
 * files written into a temporary folder. Sizes are in points, and a rendered image has two pixels
 * per point, so the same photo has different numbers in the two kinds of test. Rendering reports
 * failure through a null image, which covers unreadable, missing and oversized files alike.
 */
#include "PhotoThumbnail.h"

#include "DocumentFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace {

TEST(PhotoThumbnail, FitsWithin260By200KeepingItsShapeAndIsNeverEnlarged)
{
    struct Case {
        QSize pixels;
        QSizeF shown;
    };
    // The scale is the smallest of 260 / width, 200 / height and 1. For 1040 x 400 that is
    // min(0.25, 0.5, 1), giving 260 x 100. An empty photo must give an empty size.
    const Case cases[] = {
        { { 1040, 400 }, { 260, 100 } }, // wide: the width decides
        { { 400, 800 }, { 100, 200 } }, // tall: the height decides
        { { 520, 400 }, { 260, 200 } },
        { { 100, 50 }, { 100, 50 } }, // small photos keep their size
        { { 0, 0 }, { 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixels.width() << "x" << c.pixels.height());
        const QSizeF shown = PhotoThumbnail::shownSize(c.pixels);
        EXPECT_DOUBLE_EQ(shown.width(), c.shown.width());
        EXPECT_DOUBLE_EQ(shown.height(), c.shown.height());
    }
}

TEST(PhotoThumbnail, CornersAreCutToTheRadiusAndTheRestIsThePhoto)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("wide.png"));
    QImage photo(1040, 400, QImage::Format_RGB32);
    photo.fill(QColor(200, 40, 30));
    ASSERT_TRUE(photo.save(file));

    const QImage shown = PhotoThumbnail::render(file);
    ASSERT_EQ(shown.size(), QSize(520, 200)); // 260 x 100 points, two pixels per point
    // The radius is converted from points to pixels because the image is probed by pixel.
    const int radius = int(PhotoThumbnail::cornerRadius * PhotoThumbnail::scale);
    for (const QPoint corner : { QPoint(0, 0), QPoint(519, 0), QPoint(0, 199), QPoint(519, 199) }) {
        SCOPED_TRACE(testing::Message() << corner.x() << "," << corner.y());
        EXPECT_EQ(shown.pixelColor(corner).alpha(), 0);
    }
    // Inside the curve of a corner and along the edges the photo shows.
    for (const QPoint inside : { QPoint(radius, radius), QPoint(260, 0), QPoint(0, 100), QPoint(260, 100) }) {
        SCOPED_TRACE(testing::Message() << inside.x() << "," << inside.y());
        const QColor pixel = shown.pixelColor(inside);
        EXPECT_GT(pixel.alpha(), 200);
        // Red is scaled by 255 / alpha, which changes nothing at full opacity. The alpha check
        // above does not end the test, so the divisor is held at 1 or more.
        EXPECT_NEAR(pixel.red() * 255.0 / std::max(pixel.alpha(), 1), 200, 8);
    }
}

TEST(PhotoThumbnail, AFileWithoutAnImageGivesNothing)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("notes.png"));
    QFile notes(file);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture");
    // Closing flushes the buffered text, so render reads a file that has content but no image
    // behind its .png name.
    notes.close();
    EXPECT_TRUE(PhotoThumbnail::render(file).isNull());
    EXPECT_TRUE(PhotoThumbnail::render(folder.filePath(QStringLiteral("missing.jpg"))).isNull());
}

// The photo is decoded straight to the size it is shown at, upright; one with more pixels than
// can be decoded in bounded time gives nothing, as an unreadable one does.
TEST(PhotoThumbnail, LargePhotosAreDecodedAtTheirShownSizeAndHugeOnesGiveNothing)
{
    QTemporaryDir folder;
    QImage stored(1000, 400, QImage::Format_RGB32);
    stored.fill(QColor(200, 40, 30));

    struct Case {
        const char* fault;
        QString file;
        QByteArray bytes;
        QSize shown; // pixels; empty for nothing
    };
    // 6000 x 4000 is limited by its width: 260 x 173.33 points, so 520 x 347 pixels after
    // rounding. Orientation 6 turns the stored 1000 x 400 into 400 x 1000, which is limited by its
    // height: 80 x 200 points, so 160 x 400 pixels.
    const Case cases[] = {
        { "24 megapixels, wide", QStringLiteral("wide.png"), DocumentFixtures::solidPng({ 6000, 4000 }, qRgb(200, 40, 30)),
            { 520, 347 } },
        { "stored wide, turned upright by its orientation", QStringLiteral("turned.jpg"),
            DocumentFixtures::jpegWithOrientation(stored, 6), { 160, 400 } },
        { "400 megapixels", QStringLiteral("20k.png"), DocumentFixtures::solidPng({ 20'000, 20'000 }, qRgb(200, 40, 30)),
            {} },
        { "1,600 megapixels", QStringLiteral("40k.png"), DocumentFixtures::solidPng({ 40'000, 40'000 }, qRgb(200, 40, 30)),
            {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const QString file = folder.filePath(c.file);
        DocumentFixtures::writeFile(file, c.bytes);
        const QImage shown = PhotoThumbnail::render(file);
        // A default QSize counts as empty and marks the cases that expect a null image. They stop
        // here because a null image has no pixel to read.
        if (c.shown.isEmpty()) {
            EXPECT_TRUE(shown.isNull());
            continue;
        }
        ASSERT_EQ(shown.size(), c.shown);
        const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        // The tolerance leaves room for the JPEG case, whose lossy coding can shift a solid colour
        // slightly.
        EXPECT_NEAR(middle.red(), 200, 8);
        EXPECT_NEAR(middle.green(), 40, 8);
    }
}

}
