// Imports a 20-page text PDF and a 12-megapixel photo with printed text through
// AttachmentImporter (copy, extraction, recognition) and prints the median time of each
// beside its goal and beside a reference measured in the same run: poppler-utils'
// pdftotext on the same PDF, and decoding plus recognition alone for the photo.
// Text recognition runs on the importer's thread alone.
#include "AvailableCpus.h"
#include "AttachmentImporter.h"
#include "DocumentFixtures.h"
#include "TextRecognizer.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Needs at least one run, as the middle element is read without a check. With 15 runs it is index
// 7, the true middle; an even count would give the upper of the two middle times.
double medianSeconds(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Each page gets exactly `characters` characters: sentences are added until the text is long
// enough, then it is cut. For 100 on page 1, the 11-character heading grows by 52 to 63, then to
// 115, and is cut to 100.
QStringList pages(int count, int characters)
{
    QStringList pages;
    for (int page = 1; page <= count; ++page) {
        QString text = QStringLiteral("Chapter %1. ").arg(page);
        while (text.size() < characters)
            text += QStringLiteral("The committee met on Tuesday and agreed the budget. ");
        pages.append(text.left(characters));
    }
    return pages;
}


}

int main(int argc, char** argv)
{
    std::printf("%s\n", cpus::describe(cpus::availableCpus()).c_str());
    // Must happen before QGuiApplication is made, which picks its platform then. A platform set by
    // the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QTemporaryDir folder;
    const QString attachments = folder.filePath(QStringLiteral("Attachments"));
    AttachmentImporter importer;

    // Deletes the imported copy after each run so copies don't pile up in the folder. The name is
    // rebuilt as the upper-case id without braces plus the extension; the removal is part of the
    // measured time.
    const auto importOnce = [&](const QString& file) {
        const ChatAttachment attachment = importer.loadAndWait(file, attachments);
        QFile::remove(QDir(attachments).filePath(attachment.id.toString(QUuid::WithoutBraces).toUpper() + u'.'
            + attachment.fileExtension));
    };
    // Reads up to page 20 and writes the text to standard output, which QProcess collects.
    // Starting the process counts towards the reference time.
    const auto pdftotext = [](const QString& file) {
        QProcess process;
        process.start(QStringLiteral("pdftotext"), { QStringLiteral("-l"), QStringLiteral("20"), file, QStringLiteral("-") });
        process.waitForFinished();
    };

    struct Pdf {
        const char* label;
        int characters;
    };
    for (const Pdf& pdf : { Pdf { "100 chars/page, all 20 read", 100 }, Pdf { "2,000 chars/page, stops at page 2", 2000 } }) {
        const QString file = folder.filePath(QStringLiteral("report-%1.pdf").arg(pdf.characters));
        DocumentFixtures::writeTextPdf(file, pages(20, pdf.characters));
        // One import outside the measurement, so that first-use costs stay out of the median.
        importOnce(file);
        const double imported = medianSeconds(15, [&] { importOnce(file); });
        const double reference = medianSeconds(15, [&] { pdftotext(file); });
        std::printf("import  pdf    20 pages  %-34s  %6.3f s  goal 0.5 s  %.2f of pdftotext (%.3f s)\n", pdf.label, imported,
            imported / reference, reference);
    }

    const QString photoFile = folder.filePath(QStringLiteral("notice.jpg"));
    // Orientation 1 is the upright EXIF value, so the pixels need no turning.
    DocumentFixtures::writeFile(photoFile,
        DocumentFixtures::jpegWithOrientation(
            DocumentFixtures::photo(QSize(4000, 3000),
                QStringLiteral("Farmers market opens Saturday at nine. Fresh bread, apples and honey.")),
            1));
    importOnce(photoFile);
    const double imported = medianSeconds(5, [&] { importOnce(photoFile); });
    // The scaled size is set before read() so the decoder can apply it: 4000x3000 fits into
    // 2048x2048 as 2048x1536. The recognizer is made anew in each run, so its construction is part
    // of the reference.
    const double reference = medianSeconds(5, [&] {
        QImageReader reader(photoFile);
        reader.setAutoTransform(true);
        reader.setScaledSize(reader.size().scaled(2048, 2048, Qt::KeepAspectRatio));
        TextRecognizer recognizer;
        recognizer.recognize(reader.read());
    });
    std::printf("import  photo  4000x3000 JPEG, text recognition  threads=1  %6.3f s  goal 3 s (4 threads)  %.2f of decode + "
                "recognition (%.3f s)\n",
        imported, imported / reference, reference);
    return 0;
}
