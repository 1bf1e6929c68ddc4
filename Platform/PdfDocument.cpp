/*
 * Reads a PDF by running a helper program once per request, which keeps the parsing out of this
 * process. open() asks for the lock state and page count, and the page methods check their index
 * against that count before asking for text or a picture. Every request goes through ask(), which
 * charges its running time to one budget for the document and, after a failure not confined to a
 * page, refuses later requests without starting the helper.
 */
#include "PdfDocument.h"

#include "CancellationError.h"
#include "ChildProcess.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

// The helper's exit status for a page that does not exist or cannot be drawn.
constexpr int noPageStatus = 2;
constexpr qsizetype infoLimit = 64; // bytes
constexpr qsizetype textLimit = qsizetype { 16 } << 20; // bytes of one page's text
constexpr qsizetype imageHeaderLimit = 32; // bytes before a PGM's pixels

// Beside the application, where it is installed; otherwise where this build put it, which
// is how tests and a run from the build tree find it.
QString readerPath()
{
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/velmio-pdf-reader");
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    return QStringLiteral(VELMIO_PDF_READER_BUILD_PATH);
}

}

PdfDocument::PdfDocument(QString path, TimeLimits limits)
    : path_(std::move(path))
    , limits_(limits)
{
}

std::optional<PdfDocument> PdfDocument::open(const QString& path, TimeLimits limits)
{
    PdfDocument document(path, limits);
    const std::optional<QByteArray> info = document.ask({ QStringLiteral("info") }, infoLimit, {});
    if (!info)
        return std::nullopt;
    // The reply must be two integers, such as "0 12" for an unlocked document of 12 pages;
    // anything else, or a negative count, opens nothing.
    const QList<QByteArray> fields = info->trimmed().split(' ');
    bool lockedRead = false;
    bool countRead = false;
    const int locked = fields.size() == 2 ? fields[0].toInt(&lockedRead) : 0;
    const int pageCount = fields.size() == 2 ? fields[1].toInt(&countRead) : 0;
    if (!lockedRead || !countRead || pageCount < 0)
        return std::nullopt;
    document.locked_ = locked != 0;
    document.pageCount_ = pageCount;
    return document;
}

std::optional<PdfDocument> PdfDocument::open(const QString& path) { return open(path, TimeLimits {}); }

std::optional<QString> PdfDocument::pageText(int index, const std::stop_token& stop) const
{
    if (index < 0 || index >= pageCount_)
        return std::nullopt;
    const std::optional<QByteArray> text = ask({ QStringLiteral("text"), QString::number(index) }, textLimit, stop);
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(*text);
}

QImage PdfDocument::pageImage(int index, QSize box, const std::stop_token& stop) const
{
    if (index < 0 || index >= pageCount_ || box.isEmpty())
        return {};
    // Widened before multiplying, as the product of two ints could overflow. A grey pixel takes
    // one byte, so a 100 by 50 box allows 5000 bytes plus 32 for the header.
    const qsizetype pixels = qsizetype { box.width() } * box.height();
    const std::optional<QByteArray> pgm = ask({ QStringLiteral("image"), QString::number(index), QString::number(box.width()),
                                                  QString::number(box.height()) },
        imageHeaderLimit + pixels, stop);
    if (!pgm)
        return {};
    QImage image = QImage::fromData(*pgm, "PGM");
    // A picture may be smaller than the box but not larger; unusable output counts against the
    // whole document, even after exit status 0.
    if (image.isNull() || image.format() != QImage::Format_Grayscale8 || image.width() > box.width()
        || image.height() > box.height()) {
        unreadable_ = true;
        return {};
    }
    return image;
}

std::optional<QByteArray> PdfDocument::ask(const QStringList& arguments, qsizetype outputLimit, const std::stop_token& stop) const
{
    // With 10 s per request and 30 s per document, 25 s already spent leaves this request 5 s.
    const auto left = std::min(limits_.request, limits_.document - spent_);
    if (unreadable_ || left.count() <= 0) {
        unreadable_ = true;
        return std::nullopt;
    }
    const Clock::time_point start = Clock::now();
    const ChildProcess::Result result
        = ChildProcess::run(readerPath(), QStringList { path_ } + arguments, left, outputLimit, stop);
    // Charged before the outcome is examined, so cancelled and failed runs use up the budget too.
    spent_ += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (result.outcome == ChildProcess::Result::Outcome::cancelled)
        throw CancellationError();
    if (result.outcome == ChildProcess::Result::Outcome::exited && result.exitCode == 0)
        return result.output;
    // Exiting with noPageStatus fails this request alone; any other failure sets unreadable_,
    // which is never cleared here.
    if (result.outcome != ChildProcess::Result::Outcome::exited || result.exitCode != noPageStatus)
        unreadable_ = true;
    return std::nullopt;
}
