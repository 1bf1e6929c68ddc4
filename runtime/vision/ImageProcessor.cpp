/*
 * Turns a decoded RGB picture into the normalised float tiles an image model takes, and reads the
 * settings that govern this from JSON. Settings are parsed and range-checked first; the geometry
 * step then works from sizes alone to choose a working size, a tiled size and a grid. Processing
 * resizes the picture through both sizes, cuts the grid into square tiles, appends the whole
 * picture shrunk to one tile, and maps bytes to floats through a table. Resizing is a separable
 * Lanczos filter in fixed-point arithmetic, one axis per pass. Bad settings raise LoadError, while
 * impossible picture sizes trip assertions.
 */
#include "ImageProcessor.h"

#include "../Assert.h"
#include "../LoadError.h"
#include "../ModelConfig.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmio::runtime::vision {

namespace {

constexpr double lanczosSupport = 3.0;
// 22 fractional bits: a weight of 1.0 is stored as 4194304, which leaves an int32 ample room for
// sign and overshoot.
constexpr int precisionBits = 32 - 8 - 2;
// Upper bound both for the edge lengths accepted from the settings and for the working size
// computed from them.
constexpr int longestEdgeLimit = 4096;

double sinc(double x)
{
    // The limit at zero; the division below would give NaN, and a sample lying exactly on the
    // filter's centre does reach this.
    if (x == 0.0)
        return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos(double x)
{
    return -lanczosSupport <= x && x < lanczosSupport ? sinc(x) * sinc(x / lanczosSupport) : 0.0;
}

// Fixed-point weights of each output sample over the input samples [first, first + count).
struct Coefficients {
    // An upper bound that gives every output sample an equally long row in weights; only the first
    // count slots of a row are meaningful and the rest stay 0.
    int taps;  // slots per output sample
    std::vector<int> first, count;
    std::vector<std::int32_t> weights;  // [outSize, taps]
};

// Computes the filter window and weights for one axis; both sizes must be above 0. When shrinking,
// the kernel is stretched by the scale so that every input sample contributes: 8 to 4 gives scale
// 2, support 6 and 13 taps. When enlarging, filterScale stays 1 and the support stays 3.
Coefficients coefficients(int inSize, int outSize)
{
    double scale = static_cast<double>(inSize) / outSize;
    double filterScale = std::max(scale, 1.0);
    double support = lanczosSupport * filterScale;
    Coefficients c;
    c.taps = static_cast<int>(std::ceil(support)) * 2 + 1;
    c.first.resize(static_cast<std::size_t>(outSize));
    c.count.resize(static_cast<std::size_t>(outSize));
    c.weights.assign(static_cast<std::size_t>(outSize) * static_cast<std::size_t>(c.taps), 0);
    std::vector<double> k(static_cast<std::size_t>(c.taps));
    for (int out = 0; out < outSize; ++out) {
        // Pixel centres sit at half positions. For 8 to 4, output 0 has its centre at 1.0, so its
        // window of -4 to 7 is cut to inputs 0 to 6, a count of 7.
        double center = (out + 0.5) * scale;
        int low = std::max(static_cast<int>(center - support + 0.5), 0);
        int high = std::min(static_cast<int>(center + support + 0.5), inSize);
        int count = high - low;
        double total = 0.0;
        for (int x = 0; x < count; ++x) {
            k[static_cast<std::size_t>(x)] = lanczos((x + low - center + 0.5) / filterScale);
            total += k[static_cast<std::size_t>(x)];
        }
        for (int x = 0; x < count; ++x) {
            // Dividing by the total makes the weights add up to 1, so a flat area keeps its
            // brightness even where the window was cut at the picture's border.
            double w = total != 0.0 ? k[static_cast<std::size_t>(x)] / total : k[static_cast<std::size_t>(x)];
            double fixed = w * (1 << precisionBits);
            // The cast truncates towards zero, so half a unit is added away from zero first to
            // round to nearest for either sign.
            c.weights[static_cast<std::size_t>(out) * static_cast<std::size_t>(c.taps) + static_cast<std::size_t>(x)]
                = static_cast<std::int32_t>(w < 0 ? fixed - 0.5 : fixed + 0.5);
        }
        c.first[static_cast<std::size_t>(out)] = low;
        c.count[static_cast<std::size_t>(out)] = count;
    }
    return c;
}

// Drops the fractional bits and clamps. The kernel has negative lobes, so a sum near a sharp edge
// can fall below 0 or exceed 255 and would otherwise wrap around in the byte.
std::uint8_t clip8(std::int64_t sum)
{
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(sum >> precisionBits, 0, 255));
}

// One pass along rows (horizontal) or columns (vertical).
RgbImage resamplePass(const RgbImage& in, int outSize, bool horizontal)
{
    int inSize = horizontal ? in.width : in.height;
    Coefficients c = coefficients(inSize, outSize);
    RgbImage out{.width = horizontal ? outSize : in.width, .height = horizontal ? in.height : outSize, .pixels = {}};
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    // Index of a pixel's first channel in the row-by-row, interleaved RGB data.
    auto at = [](const RgbImage& image, int x, int y) {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 3;
    };
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sample = horizontal ? x : y;
            const std::int32_t* w = &c.weights[static_cast<std::size_t>(sample) * static_cast<std::size_t>(c.taps)];
            int low = c.first[static_cast<std::size_t>(sample)];
            // Starting at one half in fixed point makes the truncating shift in clip8 round to
            // nearest.
            std::int64_t sums[3] = {1 << (precisionBits - 1), 1 << (precisionBits - 1), 1 << (precisionBits - 1)};
            for (int t = 0; t < c.count[static_cast<std::size_t>(sample)]; ++t) {
                std::size_t from = horizontal ? at(in, low + t, y) : at(in, x, low + t);
                for (int ch = 0; ch < 3; ++ch)
                    sums[ch] += static_cast<std::int64_t>(in.pixels[from + static_cast<std::size_t>(ch)]) * w[t];
            }
            std::size_t to = at(out, x, y);
            for (int ch = 0; ch < 3; ++ch)
                out.pixels[to + static_cast<std::size_t>(ch)] = clip8(sums[ch]);
        }
    }
    return out;
}

// An RGB picture of the tile [x, x + size) × [y, y + size).
RgbImage crop(const RgbImage& image, int x, int y, int size)
{
    RgbImage tile{.width = size, .height = size, .pixels = {}};
    tile.pixels.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 3);
    for (int row = 0; row < size; ++row) {
        auto from = image.pixels.begin()
            + static_cast<std::ptrdiff_t>((static_cast<std::size_t>(y + row) * static_cast<std::size_t>(image.width)
                + static_cast<std::size_t>(x)) * 3);
        std::copy(from, from + size * 3, tile.pixels.begin() + static_cast<std::ptrdiff_t>(row) * size * 3);
    }
    return tile;
}

// Rounds up to a multiple of step, for values above 0: with step 512, 513 becomes 1024 and 512
// stays 512.
int ceilTo(int value, int step)
{
    return (value + step - 1) / step * step;
}

// Treats an explicit null like an absent key, so both fall back to the default. The pointer refers
// into json and lives no longer than it.
const nlohmann::json* member(const nlohmann::json& json, const char* key)
{
    auto found = json.find(key);
    return found == json.end() || found->is_null() ? nullptr : &*found;
}

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& key, const std::string& what)
{
    throw LoadError(file.filename().string() + ": \"" + key + "\" " + what);
}

bool flag(const nlohmann::json& json, const char* key, bool fallback, const std::filesystem::path& file)
{
    const nlohmann::json* value = member(json, key);
    if (!value)
        return fallback;
    if (!value->is_boolean())
        fail(file, key, "must be true or false, not " + ModelConfig::excerpt(*value));
    return value->get<bool>();
}

double number(const nlohmann::json& value, const std::string& key, const std::filesystem::path& file)
{
    if (!value.is_number())
        fail(file, key, "must be a number, not " + ModelConfig::excerpt(value));
    double x = value.get<double>();
    if (!std::isfinite(x))
        fail(file, key, "must be finite");
    return x;
}

// Reads an edge length from an object of the form {"longest_edge": n}; a bare number is rejected.
// The range is checked on 64 bits before narrowing to int, so a huge value cannot wrap into an
// accepted one.
int edge(const nlohmann::json& json, const char* key, int fallback, const std::filesystem::path& file)
{
    const nlohmann::json* value = member(json, key);
    if (!value)
        return fallback;
    const nlohmann::json* longest = value->is_object() ? member(*value, "longest_edge") : nullptr;
    std::string name = std::string(key) + ".longest_edge";
    if (!longest || !longest->is_number_integer())
        fail(file, name, "must be an integer, not " + ModelConfig::excerpt(longest ? *longest : *value));
    auto size = longest->get<std::int64_t>();
    if (size < 16 || size > longestEdgeLimit)
        fail(file, name, "is " + std::to_string(size) + ", outside 16 to " + std::to_string(longestEdgeLimit));
    return static_cast<int>(size);
}

// With positive set, zero and negative entries are refused, which the deviations need because
// processImage divides by them.
std::array<double, 3> triple(const nlohmann::json& json, const char* key, const std::array<double, 3>& fallback,
    bool positive, const std::filesystem::path& file)
{
    const nlohmann::json* value = member(json, key);
    if (!value)
        return fallback;
    if (!value->is_array() || value->size() != 3)
        fail(file, key, "must be a list of three numbers, not " + ModelConfig::excerpt(*value));
    std::array<double, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        out[i] = number((*value)[i], std::string(key) + "[" + std::to_string(i) + "]", file);
        if (positive && out[i] <= 0)
            fail(file, key, "must hold numbers above 0");
    }
    return out;
}

}

// Filters the width first, then the height over the already narrowed picture. An axis that already
// has the right size is skipped, so an unchanged size returns an exact copy. Each pass rounds to
// bytes, so swapping the passes could alter pixels.
RgbImage resizeLanczos(const RgbImage& image, int width, int height)
{
    VELMIO_ASSERT(image.width > 0 && image.height > 0 && width > 0 && height > 0);
    VELMIO_ASSERT(image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
    RgbImage out = image;
    if (width != out.width)
        out = resamplePass(out, width, true);
    if (height != out.height)
        out = resamplePass(out, height, false);
    return out;
}

ImageProcessorConfig ImageProcessorConfig::read(const nlohmann::json& json, const std::filesystem::path& file)
{
    if (!json.is_object())
        throw LoadError(file.filename().string() + ": the top level is not an object");
    // Starts from the struct's own defaults, which are passed as fallbacks below, so a missing key
    // leaves its field unchanged.
    ImageProcessorConfig c;
    c.longestEdge = edge(json, "size", c.longestEdge, file);
    c.tileSize = edge(json, "max_image_size", c.tileSize, file);
    c.resize = flag(json, "do_resize", c.resize, file);
    c.split = flag(json, "do_image_splitting", c.split, file);
    c.rescale = flag(json, "do_rescale", c.rescale, file);
    c.normalize = flag(json, "do_normalize", c.normalize, file);
    if (const nlohmann::json* factor = member(json, "rescale_factor")) {
        c.rescaleFactor = number(*factor, "rescale_factor", file);
        if (c.rescaleFactor <= 0)
            fail(file, "rescale_factor", "must be above 0");
    }
    c.mean = triple(json, "image_mean", c.mean, false, file);
    c.deviation = triple(json, "image_std", c.deviation, true, file);
    // The filter is fixed, so this key is only checked and not stored.
    if (const nlohmann::json* resample = member(json, "resample")) {
        if (!resample->is_number_integer() || resample->get<std::int64_t>() != 1)
            fail(file, "resample", ModelConfig::excerpt(*resample) + " is not supported (1, Lanczos, only)");
    }
    return c;
}

// Derives all sizes without touching pixels. With longest edge 2048 and tile size 512, a 1000 ×
// 600 picture gets a working size of 2048 × 1228 and a tiled size of 2048 × 1536, hence 3 rows and
// 4 columns.
ImageGeometry imageGeometry(int width, int height, const ImageProcessorConfig& config)
{
    VELMIO_ASSERT(width > 0 && height > 0);
    ImageGeometry g{width, height, width, height, 0, 0};
    if (config.resize) {
        // Longer side to the working size; the other by the aspect, truncated, then made even.
        double aspect = static_cast<double>(width) / height;
        if (width >= height) {
            g.workingWidth = config.longestEdge;
            g.workingHeight = static_cast<int>(g.workingWidth / aspect);
            g.workingHeight += g.workingHeight % 2;
        } else {
            g.workingHeight = config.longestEdge;
            g.workingWidth = static_cast<int>(g.workingHeight * aspect);
            g.workingWidth += g.workingWidth % 2;
        }
        // A very thin picture can truncate to a side of 0, which would break the aspect division
        // below and the assertion in resizeLanczos.
        g.workingWidth = std::clamp(g.workingWidth, 1, longestEdgeLimit);
        g.workingHeight = std::clamp(g.workingHeight, 1, longestEdgeLimit);
    }
    // Without splitting, the picture is squeezed into one square tile whatever its aspect, and
    // rows and cols stay 0.
    if (!config.split) {
        g.tiledWidth = g.tiledHeight = config.tileSize;
        return g;
    }
    double aspect = static_cast<double>(g.workingWidth) / g.workingHeight;
    if (g.workingWidth >= g.workingHeight) {
        g.tiledWidth = ceilTo(g.workingWidth, config.tileSize);
        g.tiledHeight = ceilTo(std::max(static_cast<int>(g.tiledWidth / aspect), 1), config.tileSize);
    } else {
        g.tiledHeight = ceilTo(g.workingHeight, config.tileSize);
        g.tiledWidth = ceilTo(std::max(static_cast<int>(g.tiledHeight * aspect), 1), config.tileSize);
    }
    // A picture that fits one tile keeps rows and cols at 0, so processImage emits just the
    // whole-picture tile and not the same content twice.
    if (g.tiledWidth > config.tileSize || g.tiledHeight > config.tileSize) {
        g.rows = g.tiledHeight / config.tileSize;
        g.cols = g.tiledWidth / config.tileSize;
    }
    return g;
}

// Returns rows × cols + 1 tiles, row by row from the top left, with the whole picture last; the 3
// × 4 grid above gives 13.
ProcessedImage processImage(const RgbImage& image, const ImageProcessorConfig& config)
{
    ImageGeometry g = imageGeometry(image.width, image.height, config);
    // The two resizes are not merged: going through the working size filters and rounds the pixels
    // once more, so a direct resize would give different values.
    RgbImage working = resizeLanczos(image, g.workingWidth, g.workingHeight);
    RgbImage tiled = resizeLanczos(working, g.tiledWidth, g.tiledHeight);
    std::vector<RgbImage> tiles;
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.cols; ++c)
            tiles.push_back(crop(tiled, c * config.tileSize, r * config.tileSize, config.tileSize));
    }
    tiles.push_back(resizeLanczos(tiled, config.tileSize, config.tileSize));

    // v · factor, then (v − mean) ÷ std, per channel: one affine map per channel and byte value.
    std::array<std::array<float, 256>, 3> table{};
    for (int ch = 0; ch < 3; ++ch) {
        for (int v = 0; v < 256; ++v) {
            double x = config.rescale ? v * config.rescaleFactor : v;
            if (config.normalize)
                x = (x - config.mean[static_cast<std::size_t>(ch)]) / config.deviation[static_cast<std::size_t>(ch)];
            auto value = static_cast<float>(x);
            // A tiny deviation can overflow a float. Testing the 768 table entries covers every
            // possible pixel before the tensor is allocated.
            if (!std::isfinite(value))
                throw LoadError("preprocessor_config.json: the image settings turn pixel value " + std::to_string(v)
                    + " into a value that is not finite");
            table[static_cast<std::size_t>(ch)][static_cast<std::size_t>(v)] = value;
        }
    }
    std::int64_t side = config.tileSize;
    ProcessedImage out{.pixels = Tensor::empty(DType::F32, {static_cast<std::int64_t>(tiles.size()), side, side, 3}),
        .rows = g.rows, .cols = g.cols};
    float* to = out.pixels.data<float>();
    for (const RgbImage& tile : tiles) {
        // Channels are interleaved, so i % 3 is the channel. Each tile holds side × side × 3
        // bytes, so the running pointer fills the tensor exactly.
        for (std::size_t i = 0; i < tile.pixels.size(); ++i)
            *to++ = table[i % 3][tile.pixels[i]];
    }
    return out;
}

}
