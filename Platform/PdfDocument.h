#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace poppler {
class document;
}

// A PDF file read through poppler: lock state, page count, page text in reading order and
// page images. poppler's own diagnostics are kept off standard error.
class PdfDocument {
public:
    // None when the file cannot be read as a PDF. A document that needs a password opens
    // locked.
    static std::optional<PdfDocument> open(const QString& path);

    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    ~PdfDocument();

    // Encrypted and not unlocked: nothing else may be asked of a locked document.
    [[nodiscard]] bool isLocked() const;
    [[nodiscard]] int pageCount() const;

    // The page's text in reading order; none when the document has no page at `index`.
    [[nodiscard]] std::optional<QString> pageText(int index) const;

    // The page, as displayed (its rotation applied), scaled to fit inside `box` pixels with
    // its aspect kept, in 8-bit grey on white. Null when the page cannot be drawn.
    [[nodiscard]] QImage pageImage(int index, QSize box) const;

private:
    struct Deleter {
        void operator()(poppler::document* document) const;
    };
    explicit PdfDocument(std::unique_ptr<poppler::document, Deleter> document);

    std::unique_ptr<poppler::document, Deleter> document_;
};
