#pragma once

#include "../Tensor.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace velmio::runtime::vision {

// An upright 8-bit RGB picture: width · height · 3 bytes, rows top to bottom, R, G, B.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Lanczos (a = 3) resampling of 8-bit pixels as the PIL library does it: separable passes,
// horizontal first, the kernel widened by the scale factor when shrinking, coefficients in
// 22-bit fixed point and each pass rounded and clamped to 8 bits.
RgbImage resizeLanczos(const RgbImage& image, int width, int height);

// The image processor's settings from preprocessor_config.json. Missing keys take the
// processor's defaults; a value of the wrong type or range is a LoadError naming the key.
struct ImageProcessorConfig {
    int longestEdge = 2048;  // "size.longest_edge": the working size of the longer side
    int tileSize = 512;      // "max_image_size.longest_edge": the vision encoder's square input
    bool resize = true;
    bool split = true;
    bool rescale = true;
    double rescaleFactor = 1.0 / 255.0;  // finite and above 0
    bool normalize = true;
    std::array<double, 3> mean{0.5, 0.5, 0.5};
    std::array<double, 3> deviation{0.5, 0.5, 0.5};  // "image_std": each finite and above 0

    static ImageProcessorConfig read(const nlohmann::json& json, const std::filesystem::path& file);
};

// Sizes a picture goes through: the working size, the size rounded up to whole tiles,
// and the tile grid (0 × 0 when the picture is fed as one tile without a global image).
struct ImageGeometry {
    int workingWidth, workingHeight;
    int tiledWidth, tiledHeight;
    int rows, cols;

    int tiles() const { return rows * cols + 1; }
    bool operator==(const ImageGeometry&) const = default;
};

ImageGeometry imageGeometry(int width, int height, const ImageProcessorConfig& config);

struct ProcessedImage {
    Tensor pixels;  // F32 [tiles, tileSize, tileSize, 3]: tiles row by row, then the global image
    int rows = 0;
    int cols = 0;
};

// Resize, split, rescale and normalise. Throws LoadError when a pixel comes out as not
// finite (a setting that the checks let through would otherwise feed the model NaN).
ProcessedImage processImage(const RgbImage& image, const ImageProcessorConfig& config);

}
