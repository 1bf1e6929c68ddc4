#include "PdfDocument.h"

#include "DocumentFixtures.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gmock/gmock.h>


namespace {

class PdfDocumentTest : public testing::Test {
protected:
    QString path(const QString& name) const { return folder.filePath(name); }

    QTemporaryDir folder;
};

int pdfinfoPages(const QString& file)
{
    const auto match = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption)
                           .match(DocumentFixtures::run(QStringLiteral("pdfinfo"), { file }));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QString pdftotextPage(const QString& file, int pageNumber)
{
    const QString page = QString::number(pageNumber);
    return DocumentFixtures::run(
        QStringLiteral("pdftotext"), { QStringLiteral("-f"), page, QStringLiteral("-l"), page, file, QStringLiteral("-") });
}

TEST_F(PdfDocumentTest, PageCountAndTextAgreeWithPopplerUtils)
{
    const QStringList pages {
        QStringLiteral("Harbour minutes. The ferry leaves at seven and returns at noon."),
        QStringLiteral("Second page: café prices rose by 3% — tea stays at 2.50."),
        QStringLiteral("Third page closes the report."),
    };
    DocumentFixtures::writeTextPdf(path("report.pdf"), pages);

    const auto document = PdfDocument::open(path("report.pdf"));
    ASSERT_TRUE(document);
    EXPECT_FALSE(document->isLocked());
    EXPECT_EQ(document->pageCount(), pdfinfoPages(path("report.pdf")));
    EXPECT_EQ(document->pageCount(), 3);
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const auto text = document->pageText(index);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->simplified(), pdftotextPage(path("report.pdf"), index + 1).simplified());
        EXPECT_EQ(text->simplified(), pages[index]);
    }
    EXPECT_FALSE(document->pageText(3));
    EXPECT_FALSE(document->pageText(-1));
}

TEST_F(PdfDocumentTest, PasswordProtectedFileOpensLocked)
{
    DocumentFixtures::writeTextPdf(path("plain.pdf"), { QStringLiteral("Secret figures") });
    DocumentFixtures::writeEncryptedPdf(path("plain.pdf"), path("locked.pdf"), QStringLiteral("hunter2"));

    const auto document = PdfDocument::open(path("locked.pdf"));
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->isLocked());
}

TEST_F(PdfDocumentTest, FilesThatAreNoPdfDoNotOpen)
{
    DocumentFixtures::writeTextPdf(path("whole.pdf"), { QStringLiteral("Some text") });
    QFile whole(path("whole.pdf"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    DocumentFixtures::writeFile(path("cut.pdf"), whole.read(whole.size() / 3));
    DocumentFixtures::writeFile(path("words.pdf"), "plain words, not a document\n");
    DocumentFixtures::writeFile(path("empty.pdf"), {});

    for (const char* name : { "cut.pdf", "words.pdf", "empty.pdf", "missing.pdf" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(PdfDocument::open(path(name)));
    }
}

TEST_F(PdfDocumentTest, DamagedFilesReportNothingOnStandardError)
{
    DocumentFixtures::writeFile(path("words.pdf"), "%PDF-1.4\nplain words, not a document\n");
    const QByteArray written = DocumentFixtures::standardErrorOf([&] { EXPECT_FALSE(PdfDocument::open(path("words.pdf"))); });
    EXPECT_EQ(written.toStdString(), "");
}

TEST_F(PdfDocumentTest, PageImageFitsTheBoxWithItsAspectKept)
{
    DocumentFixtures::writeImagePdf(path("scan.pdf"), QStringLiteral("Scanned"));
    const auto document = PdfDocument::open(path("scan.pdf"));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->pageText(0)->trimmed(), QString());

    const QImage page = document->pageImage(0, QSize(1400, 1800));
    ASSERT_FALSE(page.isNull());
    // A4 is 595 × 842 points: the height limits the scale.
    EXPECT_EQ(page.height(), 1800);
    EXPECT_NEAR(page.width(), 1800.0 * 595 / 842, 2);
    EXPECT_EQ(page.format(), QImage::Format_Grayscale8);
    // White paper with dark print near the top.
    EXPECT_EQ(qGray(page.pixel(page.width() - 2, page.height() - 2)), 255);
    EXPECT_TRUE(document->pageImage(1, QSize(1400, 1800)).isNull());
}

}
