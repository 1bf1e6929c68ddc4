#pragma once

#include "../LanguageModel.h"
#include "../ModelConfig.h"
#include "../WeightStore.h"
#include "../layers/Attention.h"
#include "../layers/QuantizedLinear.h"
#include "../layers/Rope.h"

#include <vector>

namespace velmio::runtime {

// Hyper-parameters of a Qwen3 dense model, all from config.json.
struct Qwen3Config {
    std::int64_t hidden;
    std::int64_t intermediate;
    int layers;
    int heads;
    int kvHeads;
    int headDim;
    std::int64_t vocabulary;
    float normEps;
    double ropeTheta;
    bool tiedEmbeddings;
    std::vector<std::int32_t> eosTokenIds;

    // Sizes that something is built of before the weights load are checked against them.
    static Qwen3Config read(const ModelConfig& config, const WeightStore& weights);
};

// Qwen3: RMSNorm, per-head q/k RMSNorm before rotary positions, grouped-query
// attention, SwiGLU MLP; output projection tied to the embedding unless lm_head exists.
class Qwen3 : public LanguageModel {
public:
    Qwen3(const ModelConfig& config, WeightStore& weights, const LoadOptions& options);

    const ModelInfo& info() const override { return info_; }
    KVCache makeCache(std::int64_t capacity) const override;
    Tensor forward(std::span<const std::int32_t> tokens, KVCache& cache, Logits logits) override;

private:
    struct Layer {
        Tensor inputNorm;  // [hidden]
        QuantizedLinear qkv;  // q, k and v projections stacked: [(heads + 2 * kvHeads) * headDim, hidden]
        QuantizedLinear o;
        Tensor qNorm, kNorm;  // [headDim]
        Tensor postAttentionNorm;  // [hidden]
        QuantizedLinear gateUp;  // gate and up stacked: [2 * intermediate, hidden]
        QuantizedLinear down;
    };

    Tensor attentionBlock(const Layer& layer, int index, const Tensor& x, KVCache& cache);

    Qwen3Config config_;
    ModelInfo info_;
    QuantizedEmbedding embedding_;
    std::vector<Layer> layers_;
    Tensor outputNorm_;
    QuantizedLinear head_;
    RotaryEmbedding rope_;
};

}
