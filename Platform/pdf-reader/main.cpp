// velmio-pdf-reader: reads one thing of one PDF file with poppler and writes it to standard
// output, so that a hostile file's drawing or decompression runs in a process that can be
// killed (poppler has no way to interrupt a page in progress).
//
//   velmio-pdf-reader <file> info                           "<locked 0|1> <page count>\n"
//   velmio-pdf-reader <file> text <index>                   the page's text in UTF-8
//   velmio-pdf-reader <file> image <index> <width> <height> the page as a binary PGM (P5)
//
// Exit status: 0 with the answer written, 1 when the file cannot be read as a PDF or the
// arguments are wrong, 2 when the page does not exist or cannot be drawn.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int unreadable = 1;
constexpr int noPage = 2;
constexpr int largestBoxSide = 16'384; // pixels

// A build with a sanitizer that reserves address space, however its flags were given: GCC
// defines macros, clang answers __has_feature.
#if defined(__has_feature)
#define VELMIO_HAS_FEATURE(name) __has_feature(name)
#else
#define VELMIO_HAS_FEATURE(name) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || VELMIO_HAS_FEATURE(address_sanitizer) \
    || VELMIO_HAS_FEATURE(thread_sanitizer) || VELMIO_HAS_FEATURE(memory_sanitizer)
#define VELMIO_RESERVES_ADDRESS_SPACE
#endif

// A hostile file fails here instead of taking the computer's memory. Sanitizers reserve
// address space far beyond it, so their builds keep the system's limit.
void limitMemory()
{
#ifndef VELMIO_RESERVES_ADDRESS_SPACE
    constexpr rlim_t addressSpace = rlim_t { 1 } << 30; // bytes
    const rlimit limit { addressSpace, addressSpace };
    setrlimit(RLIMIT_AS, &limit);
#endif
}

void discardDiagnostic(const std::string&, void*) { }

bool parseInt(std::string_view text, int& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool writeAll(const char* data, std::size_t size) { return std::fwrite(data, 1, size, stdout) == size; }

std::unique_ptr<poppler::page> pageAt(poppler::document& document, std::string_view indexText)
{
    int index = -1;
    if (!parseInt(indexText, index) || index < 0 || index >= document.pages())
        return nullptr;
    return std::unique_ptr<poppler::page>(document.create_page(index));
}

int writeInfo(poppler::document& document)
{
    // poppler answers nothing else of a locked document (its page count crashes).
    const bool locked = document.is_locked();
    const std::string line = std::to_string(locked ? 1 : 0) + ' ' + std::to_string(locked ? 0 : std::max(document.pages(), 0)) + '\n';
    return writeAll(line.data(), line.size()) ? 0 : unreadable;
}

int writeText(poppler::page& page)
{
    // Reading order, as a text extractor gives it: neither the physical layout nor the raw
    // content-stream order.
    const std::vector<char> text = page.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    return writeAll(text.data(), text.size()) ? 0 : unreadable;
}

// The page, as displayed (its rotation applied), scaled to fit inside the box with its
// aspect kept, in 8-bit grey on white.
int writeImage(poppler::page& page, int boxWidth, int boxHeight)
{
    // The renderer draws the crop box with the page's own rotation.
    const poppler::rectf bounds = page.page_rect(poppler::crop_box);
    double width = bounds.width();
    double height = bounds.height();
    const auto orientation = page.orientation();
    if (orientation == poppler::page::landscape || orientation == poppler::page::seascape)
        std::swap(width, height);
    if (!(width > 0 && height > 0) || !std::isfinite(width) || !std::isfinite(height))
        return noPage;
    const double scale = std::min(boxWidth / width, boxHeight / height);
    constexpr double pointsPerInch = 72;

    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_paper_color(0xffffffff);
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    const poppler::image rendered = renderer.render_page(&page, pointsPerInch * scale, pointsPerInch * scale);
    if (!rendered.is_valid() || rendered.format() != poppler::image::format_gray8)
        return noPage;
    const int imageWidth = std::min(rendered.width(), boxWidth);
    const int imageHeight = std::min(rendered.height(), boxHeight);
    const std::string header = "P5\n" + std::to_string(imageWidth) + ' ' + std::to_string(imageHeight) + "\n255\n";
    if (!writeAll(header.data(), header.size()))
        return unreadable;
    for (int row = 0; row < imageHeight; ++row) {
        if (!writeAll(rendered.const_data() + static_cast<std::ptrdiff_t>(row) * rendered.bytes_per_row(),
                static_cast<std::size_t>(imageWidth)))
            return unreadable;
    }
    return 0;
}

}

int main(int argc, char** argv)
{
    limitMemory();
    poppler::set_debug_error_function(discardDiagnostic, nullptr);
    if (argc < 3)
        return unreadable;
    const std::string_view request = argv[2];
    const std::unique_ptr<poppler::document> document(poppler::document::load_from_file(argv[1]));
    if (!document)
        return unreadable;
    if (request == "info" && argc == 3)
        return writeInfo(*document);
    if (document->is_locked())
        return unreadable;
    if (request == "text" && argc == 4) {
        const auto page = pageAt(*document, argv[3]);
        return page ? writeText(*page) : noPage;
    }
    int width = 0;
    int height = 0;
    if (request == "image" && argc == 6 && parseInt(argv[4], width) && parseInt(argv[5], height) && width > 0
        && height > 0 && width <= largestBoxSide && height <= largestBoxSide) {
        const auto page = pageAt(*document, argv[3]);
        return page ? writeImage(*page, width, height) : noPage;
    }
    return unreadable;
}
