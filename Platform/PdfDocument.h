#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <chrono>
#include <optional>
#include <stop_token>

// A PDF file read through poppler in a helper process (velmio-pdf-reader), one request at
// a time: lock state, page count, page text in reading order and page images. poppler cannot
// be interrupted while it draws or decompresses, so each request runs under a time limit and
// a stop token, and the helper is killed when either ends it. The time the helper takes is
// charged to the document: once a request or the document as a whole runs out of time, or
// the helper fails, the document is unreadable and answers nothing more.
class PdfDocument {
public:
    struct TimeLimits {
        std::chrono::milliseconds request { 2'000 }; // one page's text or image
        std::chrono::milliseconds document { 20'000 }; // every request of the document together
    };

    // None when the file cannot be read as a PDF within the request limit. A document that
    // needs a password opens locked.
    static std::optional<PdfDocument> open(const QString& path, TimeLimits limits);
    static std::optional<PdfDocument> open(const QString& path);

    // Encrypted and not unlocked: nothing else may be asked of a locked document.
    [[nodiscard]] bool isLocked() const { return locked_; }
    [[nodiscard]] int pageCount() const { return pageCount_; }

    // The page's text in reading order; none when the document has no page at `index` or is
    // unreadable. Throws CancellationError when `stop` is requested while the page is read.
    [[nodiscard]] std::optional<QString> pageText(int index, const std::stop_token& stop = {}) const;

    // The page, as displayed (its rotation applied), scaled to fit inside `box` pixels with
    // its aspect kept, in 8-bit grey on white. Null when the page cannot be drawn or the
    // document is unreadable. Throws CancellationError when `stop` is requested while the
    // page is drawn.
    [[nodiscard]] QImage pageImage(int index, QSize box, const std::stop_token& stop = {}) const;

    // True once reading failed: a request or the whole document ran out of time, or the
    // helper broke off. The file counts as unreadable.
    [[nodiscard]] bool isUnreadable() const { return unreadable_; }

private:
    PdfDocument(QString path, TimeLimits limits);

    // The helper's answer to `arguments`; none when it finds no such page, or when it fails,
    // which makes the document unreadable.
    std::optional<QByteArray> ask(const QStringList& arguments, qsizetype outputLimit, const std::stop_token& stop) const;

    QString path_;
    TimeLimits limits_;
    bool locked_ = false;
    int pageCount_ = 0;
    // Spent by const requests: the time budget belongs to the reading, not to the file's content.
    mutable std::chrono::milliseconds spent_ { 0 };
    mutable bool unreadable_ = false;
};
