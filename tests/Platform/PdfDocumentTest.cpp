/*
 * Tests PdfDocument on files that DocumentFixtures writes into a temporary folder. Page counts and
 * text are held against pdfinfo and pdftotext, so the tests need those programs. The stop and time
 * limit tests use a slow page whose reading runs in a helper process; runningReaders looks the
 * helpers up in /proc to see that none is left once a request has ended. Both tests go through
 * pageRequests, so text and image requests meet the same checks.
 */
#include "PdfDocument.h"

#include "CancellationError.h"
#include "DocumentFixtures.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

class PdfDocumentTest : public testing::Test {
protected:
    QString path(const QString& name) const { return folder.filePath(name); }

    QTemporaryDir folder;
};

// Reads the count from the output line that starts with "Pages:"; the multiline option lets ^ and
// $ match at each line. Without such a line it gives -1, which no page count equals.
int pdfinfoPages(const QString& file)
{
    const auto match = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption)
                           .match(DocumentFixtures::run(QStringLiteral("pdfinfo"), { file }));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The reader helpers this process has started and not yet reaped.
int runningReaders()
{
    int count = 0;
    // The kernel lists children under the thread that started them, so each thread of this process
    // is visited.
    const QString self = QStringLiteral("/proc/%1/task").arg(::getpid());
    for (const QString& task : QDir(self).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(self + u'/' + task + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : children.readAll().split(' ')) {
            QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pid.trimmed())));
            // The list ends in a space, so the split leaves an empty last piece to skip. In
            // cmdline the arguments are separated by null bytes, and the first is the program's
            // path.
            if (!pid.trimmed().isEmpty() && commandLine.open(QIODevice::ReadOnly)
                && commandLine.readAll().split('\0').value(0).endsWith("/velmio-pdf-reader"))
                ++count;
        }
    }
    return count;
}

// Polls until `condition` holds, for at most a minute.
bool eventually(const std::function<bool()>& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The condition comes before the clock, so one that already holds returns true without
    // sleeping.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

using namespace std::chrono_literals;

// Each request of a page of the slow file, as the importer makes them.
struct PageRequest {
    const char* name;
    // True when the request came back empty, as it does when time runs out; a stop throws
    // CancellationError instead.
    std::function<bool(const PdfDocument&, const std::stop_token&)> gaveNothing;
};
const PageRequest pageRequests[] = {
    { "text", [](const PdfDocument& document, const std::stop_token& stop) { return !document.pageText(0, stop); } },
    { "image",
        [](const PdfDocument& document, const std::stop_token& stop) {
            return document.pageImage(0, QSize(1400, 1800), stop).isNull();
        } },
};

// pdftotext counts pages from 1 and PdfDocument from 0, so index 0 is compared with page 1. The
// last argument sends the text to standard output.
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
        // simplified() evens out line breaks and spacing, in which the two extractions may differ.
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
    // Opening succeeds without the password; the lock shows only in isLocked().
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->isLocked());
}

TEST_F(PdfDocumentTest, FilesThatAreNoPdfDoNotOpen)
{
    DocumentFixtures::writeTextPdf(path("whole.pdf"), { QStringLiteral("Some text") });
    QFile whole(path("whole.pdf"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // Keeps the first third, which loses the cross-reference table and trailer at the end of the
    // file.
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
    // 1800 / 842 gives a scale of about 2.138 and so a width of about 1272, within the 1400
    // allowed. Filling the width would take 1400 / 595, about 2.353, and overshoot the height. The
    // margin of 2 leaves room for rounding.
    EXPECT_NEAR(page.width(), 1800.0 * 595 / 842, 2);
    EXPECT_EQ(page.format(), QImage::Format_Grayscale8);
    // White paper with dark print near the top.
    EXPECT_EQ(qGray(page.pixel(page.width() - 2, page.height() - 2)), 255);
    EXPECT_TRUE(document->pageImage(1, QSize(1400, 1800)).isNull());
}

TEST_F(PdfDocumentTest, StopEndsAPageInProgressAndItsReader)
{
    DocumentFixtures::writeSlowPdf(path("slow.pdf"));
    // Limits this long keep the time limits out of play, so only the stop can end a request.
    const auto document = PdfDocument::open(path("slow.pdf"), { .request = 10min, .document = 10min });
    ASSERT_TRUE(document);
    ASSERT_EQ(document->pageCount(), 1);
    for (const PageRequest& request : pageRequests) {
        SCOPED_TRACE(request.name);
        std::stop_source stop;
        auto reading = std::async(std::launch::async, [&] {
            try {
                request.gaveNothing(*document, stop.get_token());
                return false;
            } catch (const CancellationError&) {
                return true;
            }
        });
        // Without this wait the stop could come before the helper has started, and no page in
        // progress would be tested.
        ASSERT_TRUE(eventually([] { return runningReaders() == 1; }));
        const auto stopped = std::chrono::steady_clock::now();
        stop.request_stop();
        // The page alone takes poppler minutes.
        ASSERT_EQ(reading.wait_for(30s), std::future_status::ready);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
        EXPECT_TRUE(reading.get()) << "the request ended without CancellationError";
        EXPECT_EQ(runningReaders(), 0);
        // A stop does not count against the document, and the next round uses it again.
        EXPECT_FALSE(document->isUnreadable());
        RecordProperty(std::string("stopped_after_ms_") + request.name, static_cast<int>(took.count()));
    }
}

TEST_F(PdfDocumentTest, APageOrADocumentOutOfTimeMakesItUnreadable)
{
    DocumentFixtures::writeSlowPdf(path("slow.pdf"));
    DocumentFixtures::writeTextPdf(path("report.pdf"), { QStringLiteral("Harbour minutes.") });
    struct Case {
        const char* limit;
        PdfDocument::TimeLimits limits;
    };
    // Each case shortens one limit and leaves the other at ten minutes, so it is clear which one
    // ended the request.
    const Case cases[] = {
        { "request", { .request = 1s, .document = 10min } },
        { "document", { .request = 10min, .document = 1s } },
    };
    for (const Case& c : cases) {
        for (const PageRequest& request : pageRequests) {
            SCOPED_TRACE(std::string(c.limit) + " limit, " + request.name);
            // Opened afresh in each round, since a document that ran out of time gives no more
            // pages.
            const auto document = PdfDocument::open(path("slow.pdf"), c.limits);
            ASSERT_TRUE(document);
            // The empty token can never be stopped, so only a time limit ends this request.
            EXPECT_TRUE(request.gaveNothing(*document, {}));
            EXPECT_TRUE(document->isUnreadable());
            EXPECT_EQ(runningReaders(), 0);
            EXPECT_FALSE(document->pageText(0));
        }
    }
    // Time spent on one document is not charged to another.
    const auto report = PdfDocument::open(path("report.pdf"), { .request = 10min, .document = 10min });
    ASSERT_TRUE(report);
    EXPECT_EQ(report->pageText(0).value_or(QString()).simplified(), QStringLiteral("Harbour minutes."));
    EXPECT_FALSE(report->isUnreadable());
}

}
