// A PDF attachment read as the importer reads it: through PdfDocument and its helper process
// (poppler, which cannot be interrupted, runs there under time limits). The lock state and
// page count, then the text and a small image of the first pages. Any exception is a fault,
// and so is an image outside its box; a hostile file may only make the document unreadable.
#include "FuzzSupport.h"

#include "PdfDocument.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace std::chrono_literals;
    const auto path = fuzz::writeScratchFile("document.pdf", fuzz::text(data, size));
    // Well inside libFuzzer's time limit per input.
    const auto document = PdfDocument::open(QString::fromStdString(path.string()), {.request = 1'000ms, .document = 4'000ms});
    if (!document || document->isLocked())
        return 0;
    const QSize box(96, 64);
    for (int page = 0; page < std::min(document->pageCount(), 2); ++page) {
        (void)document->pageText(page);
        const QImage image = document->pageImage(page, box);
        if (!image.isNull() && (image.width() > box.width() || image.height() > box.height()))
            std::abort();
    }
    return 0;
}
