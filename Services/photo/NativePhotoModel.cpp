/*
 * Checks a model folder's settings before building a container from it, then turns photos into
 * input for that container. Loading replaces the folder's image sizes with fixed ones, and
 * preparing verifies that the resulting tensor and token count agree with those same constants.
 * The container given to prepare() should therefore come from load(), which has confirmed the
 * image token's number that prepare() counts. Problems found by these checks become a Failure
 * whose sentence can be shown to the user.
 */
#include "NativePhotoModel.h"

#include "OfflineTokenizerLoader.h"

#include "ImageFile.h"
#include "LoadError.h"
#include "ModelConfig.h"

#include <QFile>
#include <QImage>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

using namespace velmio::runtime;

std::filesystem::path pathOf(const QString& folder, const char* name)
{
    return std::filesystem::path(QFile::encodeName(folder).toStdString()) / name;
}

bool isInteger(const nlohmann::json& json, const char* key, std::int64_t expected)
{
    const auto found = json.find(key);
    return found != json.end() && found->is_number_integer() && found->get<std::int64_t>() == expected;
}

void checkConfiguration(const ModelConfig& config)
{
    const nlohmann::json& json = config.json();
    const auto vision = json.find("vision_config");
    // The token's number may stand under either key; if both are present, "image_token_index"
    // decides and the other is not looked at.
    const char* tokenKey = json.contains("image_token_index") ? "image_token_index" : "image_token_id";
    const bool supported = json.value("model_type", std::string()) == "idefics3" && vision != json.end()
        && vision->is_object() && isInteger(*vision, "image_size", NativePhotoModel::imageSize)
        && isInteger(*vision, "patch_size", NativePhotoModel::patchSize)
        && isInteger(json, "scale_factor", NativePhotoModel::scaleFactor)
        && isInteger(json, tokenKey, NativePhotoModel::imageTokenId);
    if (!supported)
        throw NativePhotoModel::Failure::invalid(NativePhotoModel::Sentences::unsupportedConfiguration);
}

// Three finite numbers; `positive` also asks each to be above 0.
bool isTriple(const nlohmann::json& json, const char* key, bool positive)
{
    const auto found = json.find(key);
    if (found == json.end() || !found->is_array() || found->size() != 3)
        return false;
    return std::all_of(found->begin(), found->end(), [positive](const nlohmann::json& value) {
        return value.is_number() && std::isfinite(value.get<double>()) && (!positive || value.get<double>() > 0);
    });
}

nlohmann::json readPreprocessorConfig(const QString& folder)
{
    const nlohmann::json json = ModelConfig::readJson(pathOf(folder, "preprocessor_config.json"));
    // A rescale factor that is not finite and above 0 turns every photo into constant or
    // undefined pixels, as a bad standard deviation does.
    const auto factor = json.is_object() ? json.find("rescale_factor") : json.end();
    // An absent factor passes, but one given as null or text does not. A document that is no
    // object also passes here and is refused by the next test.
    const bool validFactor = !json.is_object() || factor == json.end()
        || (factor->is_number() && std::isfinite(factor->get<double>()) && factor->get<double>() > 0);
    if (!json.is_object() || !isTriple(json, "image_mean", false) || !isTriple(json, "image_std", true) || !validFactor)
        throw NativePhotoModel::Failure::invalid(NativePhotoModel::Sentences::invalidImageSettings);
    return json;
}

}

namespace NativePhotoModel {

std::unique_ptr<VisionContainer> load(const QString& folder, int threads)
{
    const ModelConfig config = ModelConfig::read(pathOf(folder, "config.json"));
    checkConfiguration(config);

    nlohmann::json preprocessor = readPreprocessorConfig(folder);
    preprocessor["size"] = { { "longest_edge", longestEdge } };
    preprocessor["max_image_size"] = { { "longest_edge", longestEdge } };
    // Must agree with the other constants: 512 / 16 gives 32 patches a side, the scale factor 4
    // reduces them to 8, and 8 × 8 makes 64 tokens per image.
    preprocessor["image_seq_len"] = imageSequenceLength;
    preprocessor["video_sampling"] = { { "fps", 1 }, { "max_frames", 1 } };
    const vision::ImageProcessorConfig processor
        = vision::ImageProcessorConfig::read(nlohmann::json::parse(preprocessor.dump()), "preprocessor_config.json");

    auto container = VisionContainer::load(
        QFile::encodeName(folder).toStdString(), OfflineTokenizerLoader(), processor, { .threads = threads });
    // The configuration and the tokenizer name this number independently. If they differed, the
    // count in prepare() would look for the wrong token.
    if (container->tokenizer().tokenToId("<image>") != imageTokenId)
        throw Failure::invalid(Sentences::tokenizerMismatch);
    container->addEndToken("<end_of_utterance>");
    return container;
}

vision::RgbImage thumbnail(const QString& photo)
{
    // ARGB32 holds colours not yet multiplied by opacity, which the blend below needs;
    // premultiplied ones would be darkened twice. A failed read stays null through the conversion,
    // so one test afterwards is enough.
    const QImage image = ImageFile::readFitted(photo, QSize(thumbnailLongestSide, thumbnailLongestSide))
                             .convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        throw Failure::invalid(Sentences::unreadablePhoto);

    // Upright 8-bit RGB, each pixel over white by its opacity.
    vision::RgbImage out { .width = image.width(), .height = image.height(), .pixels = {} };
    out.pixels.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            // Adding 127 rounds to the nearest value. Channel 100 at opacity 128 gives (12,800 +
            // 32,385 + 127) / 255 = 177; full opacity leaves a channel unchanged and zero opacity
            // gives 255.
            for (const int channel : { qRed(line[x]), qGreen(line[x]), qBlue(line[x]) })
                out.pixels.push_back(static_cast<std::uint8_t>((channel * alpha + 255 * (255 - alpha) + 127) / 255));
        }
    }
    return out;
}

VisionInput prepare(const QString& photo, const QString& prompt, const VisionContainer& container)
{
    const vision::RgbImage image = thumbnail(photo);
    VisionInput input;
    try {
        input = container.prepare(image, prompt.toStdString());
    } catch (const LoadError&) {
        // Settings that passed the checks and still gave pixels that are not finite.
        throw Failure::invalid(Sentences::invalidImageSettings);
    }
    const Shape& shape = input.pixels.shape();
    const bool sized = input.pixels.defined() && shape.size() == 4 && (shape[0] == 1 || shape[0] == 2)
        && shape[1] == imageSize && shape[2] == imageSize && shape[3] == 3;
    const auto imageTokens = std::count(input.tokens.begin(), input.tokens.end(), imageTokenId);
    // The token count has to follow the number of images: one needs 64 and two need 128. A prompt
    // that itself contained the image token would upset the count and be refused here.
    if (!sized || imageTokens != imageSequenceLength * shape[0])
        throw Failure::invalid(Sentences::unpreparablePhoto);
    return input;
}

}
