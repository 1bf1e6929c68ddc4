/*
 * Checks ImageFile's size limit, upright fitting and cancellation on pictures made by
 * DocumentFixtures and written to a temporary folder that each test gets anew.
 */
#include "ImageFile.h"

#include "CancellationError.h"
#include "DocumentFixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

class ImageFileTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = folder.filePath(name);
        DocumentFixtures::writeFile(path, bytes);
        return path;
    }

    QTemporaryDir folder;
};

// Headers alone: the size is read without a pixel, so the limit is checked on any picture.
TEST_F(ImageFileTest, PicturesUpToThePixelLimitHaveASizeAndLargerOnesNone)
{
    // The cases below are worked out for this limit, so changing it stops the build until they are
    // changed too.
    static_assert(ImageFile::pixelLimit == 10'000LL * 10'000);
    struct Case {
        const char* fault;
        QSize pixels;
        // A default QSize is invalid, which is how a refused picture is expected to be reported.
        QSize upright;
    };
    const Case cases[] = {
        { "exactly the limit", { 10'000, 10'000 }, { 10'000, 10'000 } },
        { "one row more", { 10'000, 10'001 }, {} },
        { "wide and low, within the limit", { 100'000, 1'000 }, { 100'000, 1'000 } },
        { "40,000 × 40,000", { 40'000, 40'000 }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(ImageFile::uprightSize(write(QStringLiteral("claimed.png"), DocumentFixtures::pngHeaderClaiming(c.pixels))),
            c.upright);
    }
    // Content that isn't an image, despite its name, and a missing file both give an invalid size.
    EXPECT_FALSE(ImageFile::uprightSize(write(QStringLiteral("notes.png"), "plain words")).isValid());
    EXPECT_FALSE(ImageFile::uprightSize(folder.filePath(QStringLiteral("missing.png"))).isValid());
}

TEST_F(ImageFileTest, TurnedPhotoIsFittedUprightWithoutEnlargingASmallOne)
{
    QImage stored(1000, 400, QImage::Format_RGB32);
    stored.fill(qRgb(30, 90, 200));
    // Orientation 6 means a quarter turn, so 1000 × 400 stored pixels stand upright as 400 × 1000.
    const QString turned = write(QStringLiteral("turned.jpg"), DocumentFixtures::jpegWithOrientation(stored, 6));
    EXPECT_EQ(ImageFile::uprightSize(turned), QSize(400, 1000));
    // The width decides: 100/400 is a smaller scale than 300/1000, giving 100 × 250.
    EXPECT_EQ(ImageFile::readFitted(turned, QSize(100, 300)).size(), QSize(100, 250));
    EXPECT_EQ(ImageFile::readFitted(turned, QSize(2000, 2000)).size(), QSize(400, 1000));
}

TEST_F(ImageFileTest, ARequestedStopEndsTheReadAsACancellation)
{
    // At 81 million pixels the picture is within the limit, so its size can't be what ends the
    // read.
    const QString large = write(QStringLiteral("large.png"), DocumentFixtures::solidPng({ 9'000, 9'000 }, qRgb(0, 0, 0)));
    std::stop_source stop;
    // Requested before the read starts, so the result doesn't depend on timing.
    stop.request_stop();
    EXPECT_THROW((void)ImageFile::readFitted(large, QSize(512, 512), stop.get_token()), CancellationError);
}

}
