/*
 * Turns a picture and a question into token ids and image tiles, then streams the model's answer
 * as text. The constructor gathers the ids that end an answer. What prepare() returns goes to
 * generate(), which sets the encoded picture on the model and replaces the single KV cache, so a
 * new answer takes over the state of the one before.
 */
#include "VisionContainer.h"

#include <algorithm>

namespace velmio::runtime {

std::unique_ptr<VisionContainer> VisionContainer::load(const std::filesystem::path& folder,
    const ModelTokenizerLoader& tokenizerLoader, vision::ImageProcessorConfig processor, const LoadOptions& options)
{
    auto model = loadIdefics3(folder, options);
    auto tokenizer = tokenizerLoader.load(folder);
    return std::make_unique<VisionContainer>(std::move(model), std::move(tokenizer), processor);
}

VisionContainer::VisionContainer(std::unique_ptr<Idefics3> model, std::unique_ptr<ModelTokenizer> tokenizer,
    vision::ImageProcessorConfig processor)
    : model_(std::move(model))
    , tokenizer_(std::move(tokenizer))
    , processor_(processor)
    , stopTokens_(model_->info().eosTokenIds)
{
    if (const auto eos = tokenizer_->eosToken())
        addEndToken(*eos);
}

void VisionContainer::addEndToken(const std::string& token)
{
    const auto id = tokenizer_->tokenToId(token);
    // An id already listed is skipped, so the list holds no second copy of an end token the model
    // names too.
    if (id && std::find(stopTokens_.begin(), stopTokens_.end(), *id) == stopTokens_.end())
        stopTokens_.push_back(*id);
}

VisionInput VisionContainer::prepare(const vision::RgbImage& image, const std::string& prompt,
    const vision::ImageTokens& tokens) const
{
    // This comes first because the expansion below needs the picture's rows and columns.
    vision::ProcessedImage processed = vision::processImage(image, processor_);
    std::string text = "<|im_start|>User:" + tokens.image + prompt + "<end_of_utterance>\nAssistant:";
    std::vector<int> ids = tokenizer_->encode(vision::expandImagePrompt(text, processed.rows, processed.cols, tokens), false);
    return VisionInput{.tokens = std::vector<std::int32_t>(ids.begin(), ids.end()), .pixels = processed.pixels,
        .rows = processed.rows, .cols = processed.cols};
}

ChatStream VisionContainer::generate(const VisionInput& input, GenerationParameters parameters)
{
    // Room for the prompt and the whole answer: the cache never wraps.
    parameters.maxKVSize = static_cast<int>(input.tokens.size()) + parameters.maxTokens.value_or(512) + 1;
    // Checked before the picture is encoded, so a refused request leaves the previous rows and
    // cache in place. With 900 prompt tokens and no maxTokens, maxKVSize is 900 + 512 + 1 = 1413.
    GenerationStream::check(*model_, input.tokens, parameters);
    model_->setImageRows(model_->encodeImages(input.pixels));
    cache_.emplace(model_->makeCache(parameters.maxKVSize));
    return ChatStream(GenerationStream(*model_, *cache_, input.tokens, parameters, stopTokens_), *tokenizer_);
}

}
