// A photo for the photo model: preprocessor_config.json, a NUL byte and the picture's bytes.
// The settings are read as given and then as the photo model reads them (its own sizes in
// place of the file's); the picture is decoded into the model's thumbnail (its size
// checked before any pixel) and processed. Any failure other than a LoadError or the photo
// model's Failure is a fault, and so is a result whose shape disagrees with the tile grid.
#include "FuzzSupport.h"

#include "LoadError.h"
#include "NativePhotoModel.h"
#include "vision/ImageProcessor.h"

#include <cstdlib>

namespace {

namespace vision = velmio::runtime::vision;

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
    json["size"] = {{"longest_edge", NativePhotoModel::longestEdge}};
    json["max_image_size"] = {{"longest_edge", NativePhotoModel::imageSize}};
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
    try {
        const vision::RgbImage image = NativePhotoModel::thumbnail(QString::fromStdString(path.string()));
        if (!config)
            return 0;
        const vision::ProcessedImage processed = vision::processImage(image, *config);
        const auto& shape = processed.pixels.shape();
        if (shape.size() != 4 || shape[0] != processed.rows * processed.cols + 1 || shape[1] != NativePhotoModel::imageSize
            || shape[2] != NativePhotoModel::imageSize || shape[3] != 3)
            std::abort();
    } catch (const NativePhotoModel::Failure&) {
    } catch (const velmio::runtime::LoadError&) {
    }
    return 0;
}
