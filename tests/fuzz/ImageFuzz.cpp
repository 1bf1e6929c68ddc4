// A photo for the photo model: preprocessor_config.json, a NUL byte and the picture's bytes.
// The settings are read as given and then as the photo model reads them (its own sizes in
// place of the file's); the picture is decoded as the model's thumbnail is, through
// ImageFile with its size check, and processed. Any failure other than a LoadError is a
// fault, and so is a result whose shape disagrees with the tile grid.
#include "FuzzSupport.h"

#include "ImageFile.h"
#include "LoadError.h"
#include "vision/ImageProcessor.h"

#include <QImage>

#include <cstdlib>

namespace {

namespace vision = velmio::runtime::vision;

constexpr int photoSide = 512; // the photo model's thumbnail, working size and tile

// Upright 8-bit RGB, each pixel over white by its opacity, as the photo model converts it.
vision::RgbImage rgbOverWhite(const QImage& decoded)
{
    const QImage image = decoded.convertToFormat(QImage::Format_ARGB32);
    vision::RgbImage out{.width = image.width(), .height = image.height(), .pixels = {}};
    out.pixels.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            for (const int channel : {qRed(line[x]), qGreen(line[x]), qBlue(line[x])})
                out.pixels.push_back(static_cast<std::uint8_t>((channel * alpha + 255 * (255 - alpha) + 127) / 255));
        }
    }
    return out;
}

std::optional<vision::ImageProcessorConfig> photoModelConfig(std::string_view text)
{
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    try {
        (void)vision::ImageProcessorConfig::read(json, "preprocessor_config.json");
    } catch (const velmio::runtime::LoadError&) {
    }
    if (!json.is_object())
        return std::nullopt;
    json["size"] = {{"longest_edge", photoSide}};
    json["max_image_size"] = {{"longest_edge", photoSide}};
    try {
        return vision::ImageProcessorConfig::read(json, "preprocessor_config.json");
    } catch (const velmio::runtime::LoadError&) {
        return std::nullopt;
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::text(data, size);
    const auto split = input.find('\0');
    if (split == std::string_view::npos)
        return 0;
    const auto config = photoModelConfig(input.substr(0, split));
    const auto path = fuzz::writeScratchFile("photo", input.substr(split + 1));
    const QImage decoded = ImageFile::readFitted(QString::fromStdString(path.string()), QSize(photoSide, photoSide));
    if (!config || decoded.isNull())
        return 0;
    const vision::RgbImage image = rgbOverWhite(decoded);
    try {
        const vision::ProcessedImage processed = vision::processImage(image, *config);
        const auto& shape = processed.pixels.shape();
        if (shape.size() != 4 || shape[0] != processed.rows * processed.cols + 1 || shape[1] != photoSide
            || shape[2] != photoSide || shape[3] != 3)
            std::abort();
    } catch (const velmio::runtime::LoadError&) {
    }
    return 0;
}
