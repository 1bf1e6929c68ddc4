#include "PdfDocument.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <QFile>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

void discardDiagnostic(const std::string&, void*) { }

// poppler reports every damaged object of a hostile file on standard error otherwise.
void silencePoppler()
{
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(discardDiagnostic, nullptr); });
}

QString toQString(const poppler::ustring& text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::unique_ptr<poppler::page> pageAt(poppler::document& document, int index)
{
    if (index < 0 || index >= document.pages())
        return nullptr;
    return std::unique_ptr<poppler::page>(document.create_page(index));
}

}

void PdfDocument::Deleter::operator()(poppler::document* document) const { delete document; }

PdfDocument::PdfDocument(std::unique_ptr<poppler::document, Deleter> document)
    : document_(std::move(document))
{
}

PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

std::optional<PdfDocument> PdfDocument::open(const QString& path)
{
    silencePoppler();
    std::unique_ptr<poppler::document, Deleter> document(
        poppler::document::load_from_file(QFile::encodeName(path).toStdString()));
    if (!document)
        return std::nullopt;
    return PdfDocument(std::move(document));
}

bool PdfDocument::isLocked() const { return document_->is_locked(); }

int PdfDocument::pageCount() const { return std::max(document_->pages(), 0); }

std::optional<QString> PdfDocument::pageText(int index) const
{
    const auto page = pageAt(*document_, index);
    if (!page)
        return std::nullopt;
    // Reading order, as a text extractor gives it: neither the physical layout nor the raw
    // content-stream order.
    return toQString(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
}

QImage PdfDocument::pageImage(int index, QSize box) const
{
    const auto page = pageAt(*document_, index);
    if (!page || box.isEmpty())
        return {};
    // The renderer draws the crop box with the page's own rotation.
    const poppler::rectf bounds = page->page_rect(poppler::crop_box);
    double width = bounds.width();
    double height = bounds.height();
    const auto orientation = page->orientation();
    if (orientation == poppler::page::landscape || orientation == poppler::page::seascape)
        std::swap(width, height);
    if (!(width > 0 && height > 0) || !std::isfinite(width) || !std::isfinite(height))
        return {};
    const double scale = std::min(box.width() / width, box.height() / height);
    constexpr double pointsPerInch = 72;

    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_paper_color(0xffffffff);
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    const poppler::image rendered = renderer.render_page(page.get(), pointsPerInch * scale, pointsPerInch * scale);
    if (!rendered.is_valid() || rendered.format() != poppler::image::format_gray8)
        return {};
    const int imageWidth = std::min(rendered.width(), box.width());
    const int imageHeight = std::min(rendered.height(), box.height());
    const QImage view(reinterpret_cast<const uchar*>(rendered.const_data()), imageWidth, imageHeight,
        rendered.bytes_per_row(), QImage::Format_Grayscale8);
    return view.copy();
}
