#pragma once

#include "ChatStream.h"
#include "GenerationParameters.h"
#include "ModelTokenizer.h"
#include "models/Idefics3.h"
#include "vision/ImageProcessor.h"
#include "vision/ImagePrompt.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmio::runtime {

// A photo model's input: the prompt's token ids with the image tokens expanded, and the
// picture's tiles.
struct VisionInput {
    std::vector<std::int32_t> tokens;
    Tensor pixels;  // F32 [tiles, side, side, 3]
    int rows = 0;
    int cols = 0;
};

// A loaded idefics3 photo model with its tokenizer and image processor: turns one picture
// and a question into model input and streams the answer as text. One answer at a time;
// the container must outlive its streams.
class VisionContainer {
public:
    // Loads the folder's model and its tokenizer through `tokenizerLoader`; `processor`
    // says how pictures are cut and scaled. Errors pass through unchanged.
    static std::unique_ptr<VisionContainer> load(const std::filesystem::path& folder,
        const ModelTokenizerLoader& tokenizerLoader, vision::ImageProcessorConfig processor,
        const LoadOptions& options = {});

    VisionContainer(std::unique_ptr<Idefics3> model, std::unique_ptr<ModelTokenizer> tokenizer,
        vision::ImageProcessorConfig processor);

    // A token whose id also ends an answer; a token the tokenizer lacks is ignored.
    void addEndToken(const std::string& token);

    // One user turn of the picture and then `prompt`, in the model's chat layout
    // ("<|im_start|>User:" picture text "<end_of_utterance>\nAssistant:"), the picture
    // expanded into its image tokens before tokenising. Throws what the processor throws.
    [[nodiscard]] VisionInput prepare(const vision::RgbImage& image, const std::string& prompt,
        const vision::ImageTokens& tokens = {}) const;

    // Encodes the picture and starts the answer; it stops at the model's end-of-sequence
    // ids, the tokenizer's end token and the added end tokens. Throws GenerationError.
    [[nodiscard]] ChatStream generate(const VisionInput& input, GenerationParameters parameters);

    [[nodiscard]] Idefics3& model() { return *model_; }
    [[nodiscard]] const ModelTokenizer& tokenizer() const { return *tokenizer_; }
    [[nodiscard]] const vision::ImageProcessorConfig& processor() const { return processor_; }

private:
    std::unique_ptr<Idefics3> model_;
    std::unique_ptr<ModelTokenizer> tokenizer_;
    vision::ImageProcessorConfig processor_;
    std::vector<std::int32_t> stopTokens_;
    std::optional<KVCache> cache_;  // the running answer's
};

}
