/*
 * Runs TextRecognizer on pictures made in memory and checks the lines it returns, how it stops and
 * what it writes to standard error. Photos come from DocumentFixtures, and printedOnTransparent
 * supplies words on a see-through ground. Each test makes its own recognizer, so no recognizer is
 * shared between them.
 */
#include "TextRecognizer.h"

#include "CancellationError.h"
#include "DocumentFixtures.h"

#include <QPainter>

#include <gmock/gmock.h>

using testing::Contains;
using testing::HasSubstr;

namespace {

QImage printedOnTransparent(const QString& words)
{
    QImage image(1400, 400, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it must be filled before anything is drawn on it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(80);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect().adjusted(40, 40, -40, -40), Qt::AlignLeft | Qt::AlignVCenter, words);
    return image;
}

TEST(TextRecognizerTest, ReadsPrintedWordsOfAPhotoLineByLine)
{
    TextRecognizer recognizer;
    const QStringList lines = recognizer.recognize(
        DocumentFixtures::photo(QSize(1600, 1200), QStringLiteral("Market opens Saturday at nine.\nBring your own bags.")));
    const QString text = lines.join(u'\n');
    EXPECT_THAT(text.toStdString(), HasSubstr("Market opens Saturday"));
    EXPECT_THAT(text.toStdString(), HasSubstr("Bring your own bags"));
    // Checked on the single lines, because the joined text would hide a newline left inside one of
    // them.
    for (const QString& line : lines) {
        EXPECT_EQ(line, line.trimmed());
        EXPECT_FALSE(line.contains(u'\n'));
    }
}

TEST(TextRecognizerTest, ImageWithoutPrintGivesNoLines)
{
    TextRecognizer recognizer;
    EXPECT_EQ(recognizer.recognize(DocumentFixtures::photo(QSize(800, 600), QString())), QStringList());
    QImage blank(300, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(recognizer.recognize(blank), QStringList());
    EXPECT_EQ(recognizer.recognize(QImage()), QStringList());
}

TEST(TextRecognizerTest, TransparentPixelsCountAsWhite)
{
    TextRecognizer recognizer;
    // Qt::transparent is black with zero alpha, so dropping the alpha would leave black words on
    // black.
    EXPECT_THAT(recognizer.recognize(printedOnTransparent(QStringLiteral("Lantern"))), Contains(QStringLiteral("Lantern")));
}

TEST(TextRecognizerTest, RequestedStopEndsTheRunWithCancellation)
{
    TextRecognizer recognizer;
    std::stop_source stop;
    // Requested before the call, so the outcome does not depend on timing.
    stop.request_stop();
    EXPECT_THROW(recognizer.recognize(printedOnTransparent(QStringLiteral("Lantern")), stop.get_token()), CancellationError);
    // The recognizer stays usable.
    EXPECT_THAT(recognizer.recognize(printedOnTransparent(QStringLiteral("Lantern"))), Contains(QStringLiteral("Lantern")));
}

TEST(TextRecognizerTest, ReportsNothingOnStandardError)
{
    // The recognizer is made inside the captured function, so output from its construction counts
    // too.
    const QByteArray written = DocumentFixtures::standardErrorOf([] {
        TextRecognizer recognizer;
        QImage speck(3, 3, QImage::Format_RGB32);
        speck.fill(Qt::black);
        recognizer.recognize(speck);
        recognizer.recognize(DocumentFixtures::photo(QSize(640, 480), QString()));
    });
    EXPECT_EQ(written.toStdString(), "");
}

}
