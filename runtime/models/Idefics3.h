#pragma once

#include "../LanguageModel.h"
#include "../ModelConfig.h"
#include "../WeightStore.h"
#include "../layers/Attention.h"
#include "../layers/QuantizedLinear.h"
#include "../layers/Rope.h"
#include "../ops/MatrixOps.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace velmio::runtime {

// Hyper-parameters of an idefics3 photo model from config.json: the vision tower under
// "vision_config", the Llama text decoder under "text_config", and the connector's
// pixel-shuffle factor and the image token at the top level.
struct Idefics3Config {
    struct Vision {
        std::int64_t hidden;
        std::int64_t intermediate;
        int layers;
        int heads;
        int imageSize;  // side of one square tile in pixels
        int patchSize;
        float normEps;

        int patchesPerSide() const { return imageSize / patchSize; }
    };
    struct Text {
        std::int64_t hidden;
        std::int64_t intermediate;
        int layers;
        int heads;
        int kvHeads;
        int headDim;
        std::int64_t vocabulary;
        float normEps;
        double ropeTheta;
    };

    Vision vision;
    Text text;
    int scaleFactor;
    std::int32_t imageTokenId;  // "image_token_index", else "image_token_id"
    std::vector<std::int32_t> eosTokenIds;

    // Image rows each tile becomes: (patches per side ÷ scale factor)².
    std::int64_t tokensPerTile() const
    {
        std::int64_t side = vision.patchesPerSide() / scaleFactor;
        return side * side;
    }

    // Sizes that something is built of before the weights load are checked against them.
    static Idefics3Config read(const ModelConfig& config, const WeightStore& weights);
};

// Idefics3: a SigLIP-style vision tower (patch embedding, learned positions, pre-norm
// LayerNorm blocks with unmasked attention and a GELU-tanh MLP), a pixel-shuffle connector
// projecting each tile to tokensPerTile() rows, and a Llama decoder (RMSNorm, rotary
// positions, grouped-query attention, SwiGLU) whose image-token embeddings are replaced by
// those rows. As a LanguageModel it is the decoder: setImageRows() hands it the rows that
// the image tokens of the following steps take, in order.
class Idefics3 : public LanguageModel {
public:
    Idefics3(const ModelConfig& config, WeightStore& weights, const LoadOptions& options);

    const ModelInfo& info() const override { return info_; }
    const Idefics3Config& config() const { return config_; }
    KVCache makeCache(std::int64_t capacity) const override;
    Tensor forward(std::span<const std::int32_t> tokens, KVCache& cache, Logits logits) override;

    // pixels F32 [tiles, imageSize, imageSize, 3] -> F32 [tiles * tokensPerTile(), text hidden]
    Tensor encodeImages(const Tensor& pixels);
    // Image-token positions from here on take these rows [n, text hidden], one each, in
    // order; image tokens past the last row keep their plain embedding.
    void setImageRows(Tensor rows);

private:
    struct VisionLayer {
        Tensor norm1Weight, norm1Bias;
        QuantizedLinear qkv;  // q, k and v stacked: [3 * hidden, hidden]
        Tensor qkvBias;       // [3 * hidden]
        QuantizedLinear out;
        Tensor outBias;
        Tensor norm2Weight, norm2Bias;
        QuantizedLinear fc1;
        Tensor fc1Bias;
        QuantizedLinear fc2;
        Tensor fc2Bias;
    };
    struct TextLayer {
        Tensor inputNorm;
        QuantizedLinear qkv;
        QuantizedLinear o;
        Tensor postAttentionNorm;
        QuantizedLinear gateUp;
        QuantizedLinear down;
    };

    Tensor encodeTile(const Tensor& patches);
    Tensor visionAttention(const VisionLayer& layer, const Tensor& x);
    Tensor textAttention(const TextLayer& layer, int index, const Tensor& x, KVCache& cache);

    Idefics3Config config_;
    ModelInfo info_;
    ops::Linear patchEmbedding_;  // [hidden, patch · patch · 3], columns in (row, column, channel) order
    Tensor positions_;            // F32 [patches per tile, hidden]
    std::vector<VisionLayer> visionLayers_;
    Tensor postNormWeight_, postNormBias_;
    QuantizedLinear connector_;
    QuantizedEmbedding embedding_;
    std::vector<TextLayer> textLayers_;
    Tensor outputNorm_;
    QuantizedLinear head_;
    RotaryEmbedding rope_;
    Tensor imageRows_;
    std::int64_t imageRowsUsed_ = 0;
};

// Loads an idefics3 folder (config.json and its safetensors files); every tensor must be
// claimed. Throws LoadError.
std::unique_ptr<Idefics3> loadIdefics3(const std::filesystem::path& folder, const LoadOptions& options = {});

}
