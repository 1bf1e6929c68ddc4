#pragma once

#include "../LanguageModel.h"
#include "../ModelConfig.h"
#include "../WeightStore.h"
#include "../layers/Attention.h"
#include "../layers/MappedEmbedding.h"
#include "../layers/QuantizedLinear.h"
#include "../layers/Rope.h"

#include <optional>
#include <vector>

namespace velmio::runtime {

// Hyper-parameters of the Gemma 4 text path, from config.json "text_config" (or the
// top level of a text-only conversion); the stop ids from the top level.
struct Gemma4Config {
    enum class LayerKind { Sliding, Full };
    struct Rope {
        double theta;
        double partialRotaryFactor;  // share of the pairs that turn ("proportional" rope)
    };

    std::int64_t hidden;
    int layers;
    std::vector<LayerKind> layerKinds;
    int heads;
    int kvHeads;
    int slidingHeadDim;
    int fullHeadDim;
    int sharedLayers;  // the last layers reuse the keys and values of earlier ones
    std::int64_t perLayerWidth;
    std::int64_t perLayerVocabulary;
    std::int64_t vocabulary;
    float normEps;
    std::int64_t slidingWindow;
    std::optional<float> finalSoftcap;
    Rope slidingRope;
    Rope fullRope;
    std::vector<std::int32_t> eosTokenIds;

    // Sizes that something is built of before the weights load are checked against them.
    static Gemma4Config read(const ModelConfig& config, const WeightStore& weights);
    int headDim(LayerKind kind) const { return kind == LayerKind::Sliding ? slidingHeadDim : fullHeadDim; }
    int firstSharedLayer() const { return layers - sharedLayers; }
    // The layer whose cached keys and values layer `layer` attends over.
    int kvSource(int layer) const;
};

// Gemma 4 (E2B, E4B) text model: sliding-window and full attention layers with their
// own head widths and rotary kinds, q/k RMSNorm and a weightless v norm with attention
// scale 1, the last layers sharing the caches of the last own layer of their kind,
// GELU-tanh MLPs, a per-layer input from a large embedding table read in place, a
// learned scalar per layer, the tied output head and a final tanh soft-cap.
class Gemma4 : public LanguageModel {
public:
    Gemma4(const ModelConfig& config, WeightStore& weights, const LoadOptions& options);

    const ModelInfo& info() const override { return info_; }
    KVCache makeCache(std::int64_t capacity) const override;
    Tensor forward(std::span<const std::int32_t> tokens, KVCache& cache, Logits logits) override;

private:
    struct Layer {
        Gemma4Config::LayerKind kind;
        int headDim;
        bool ownsCache;
        Tensor inputNorm;
        QuantizedLinear qkv;  // q only in layers that share a cache; q, k and v stacked otherwise
        Tensor qNorm, kNorm;  // [headDim]
        QuantizedLinear o;
        Tensor postAttentionNorm, preFeedforwardNorm, postFeedforwardNorm;
        QuantizedLinear gateUp;
        QuantizedLinear down;
        QuantizedLinear perLayerGate;  // [perLayerWidth, hidden]
        QuantizedLinear perLayerProjection;  // [hidden, perLayerWidth]
        Tensor postPerLayerNorm;
        float scalar;
    };

    // A forward pass of at most cache.stepLimit() tokens.
    Tensor step(std::span<const std::int32_t> tokens, KVCache& cache, Logits logits);
    Tensor perLayerInputs(std::span<const std::int32_t> tokens, const Tensor& x);
    Tensor attentionBlock(const Layer& layer, int index, const Tensor& x, KVCache& cache);

    Gemma4Config config_;
    ModelInfo info_;
    float embeddingScale_;
    QuantizedEmbedding embedding_;
    MappedEmbedding perLayerEmbedding_;
    QuantizedLinear perLayerModelProjection_;
    Tensor perLayerProjectionNorm_;
    std::vector<Layer> layers_;
    Tensor outputNorm_;
    QuantizedLinear head_;
    RotaryEmbedding slidingRope_;
    RotaryEmbedding fullRope_;
    Tensor slidingOnes_, fullOnes_;  // the value norms' unit weights
};

}
