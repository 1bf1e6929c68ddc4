/*
 * Builds a Qwen3 decoder from its configuration and weights and runs it over a step of tokens. The
 * registered loader constructs the model, which first reads and checks the configuration, then
 * loads the matrices and norm vectors by names from one table. A forward step looks up embeddings,
 * adds an attention and an MLP result to them per layer, and projects the normalised rows to
 * logits. The cache ties steps together: the layers write keys and values at its current offset,
 * and the offset moves once, after the last layer.
 */
#include "Qwen3.h"

#include "../Assert.h"
#include "../LoadError.h"
#include "../ModelRegistry.h"
#include "../Ops.h"
#include "../Quantization.h"
#include "../layers/Mlp.h"
#include "../layers/Norm.h"
#include "ModelLoading.h"
#include "Models.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmio::runtime {

namespace {

// Tensor names, "{}" standing for the layer index. Quantized entries name the module:
// its tensors are "<name>.weight", ".scales" and ".biases".
enum class TensorKind {
    Embedding,
    OutputNorm,
    OutputHead,
    InputNorm,
    Query,
    Key,
    Value,
    Output,
    QueryNorm,
    KeyNorm,
    PostAttentionNorm,
    Gate,
    Up,
    Down,
    // Not a tensor: it gives the number of kinds and sizes the name table, so new kinds go before
    // it.
    Count
};

// Indexed by TensorKind, so the names must stay in the order of the enumerators.
constexpr std::array<const char*, static_cast<std::size_t>(TensorKind::Count)> tensorNames = {
    "model.embed_tokens",
    "model.norm.weight",
    "lm_head",
    "model.layers.{}.input_layernorm.weight",
    "model.layers.{}.self_attn.q_proj",
    "model.layers.{}.self_attn.k_proj",
    "model.layers.{}.self_attn.v_proj",
    "model.layers.{}.self_attn.o_proj",
    "model.layers.{}.self_attn.q_norm.weight",
    "model.layers.{}.self_attn.k_norm.weight",
    "model.layers.{}.post_attention_layernorm.weight",
    "model.layers.{}.mlp.gate_proj",
    "model.layers.{}.mlp.up_proj",
    "model.layers.{}.mlp.down_proj",
};
static_assert(tensorNames.size() == static_cast<std::size_t>(TensorKind::Count), "one name per tensor kind");

// The default layer of -1 suits the three names without a slot; a per-layer name with it would
// trip the assertion in layerTensorName().
std::string tensorName(TensorKind kind, int layer = -1)
{
    return layerTensorName(tensorNames[static_cast<std::size_t>(kind)], layer);
}

std::unique_ptr<LanguageModel> loadQwen3(const ModelConfig& config, WeightStore& weights, const LoadOptions& options)
{
    return std::make_unique<Qwen3>(config, weights, options);
}

}

void registerQwen3(ModelRegistry& registry)
{
    registry.add("qwen3", loadQwen3);
}

Qwen3Config Qwen3Config::read(const ModelConfig& config, const WeightStore& weights)
{
    Qwen3Config c;
    c.hidden = config.count("hidden_size");
    c.intermediate = config.count("intermediate_size");
    c.layers = static_cast<int>(config.count("num_hidden_layers"));
    c.heads = static_cast<int>(config.count("num_attention_heads"));
    // Without the key there is one key/value head per query head, which is plain multi-head
    // attention.
    c.kvHeads = static_cast<int>(config.count("num_key_value_heads", c.heads));
    // An explicit head_dim need not equal hidden / heads, so code below uses heads * headDim as
    // the attention width and never assumes that it is the hidden size.
    c.headDim = static_cast<int>(config.count("head_dim", c.hidden / c.heads));
    c.vocabulary = config.count("vocab_size");
    c.normEps = static_cast<float>(config.number("rms_norm_eps", 1e-6));
    c.ropeTheta = config.number("rope_theta", 1e6);
    c.tiedEmbeddings = config.boolean("tie_word_embeddings", false);
    c.eosTokenIds = config.integers("eos_token_id");

    // Query heads share key/value heads in equal groups: 16 heads with 8 key/value heads make
    // groups of two, while 6 would leave a remainder.
    if (c.heads % c.kvHeads != 0)
        config.fail("num_key_value_heads", std::to_string(c.kvHeads) + " does not divide num_attention_heads "
                + std::to_string(c.heads));
    if (c.headDim % 2 != 0)
        config.fail("head_dim", std::to_string(c.headDim) + " is odd; rotary positions need pairs");
    if (c.normEps <= 0.0f)
        config.fail("rms_norm_eps", "must be positive");
    if (c.ropeTheta <= 0.0)
        config.fail("rope_theta", "must be positive");
    if (config.has("rope_scaling"))
        config.fail("rope_scaling", config.json().at("rope_scaling").dump() + " is not supported");
    if (config.boolean("attention_bias", false))
        config.fail("attention_bias", "true is not supported");
    if (config.has("hidden_act") && config.string("hidden_act") != "silu")
        config.fail("hidden_act", "\"" + config.string("hidden_act") + "\" is not supported (silu only)");
    // The rotary table.
    checkConfigSizes(config, weights, {{"head_dim", c.headDim, tensorName(TensorKind::QueryNorm, 0)}});
    return c;
}

// The initialisers depend on member order: config_ is declared before rope_, so the rotary table
// is built from sizes that read() has already checked.
Qwen3::Qwen3(const ModelConfig& config, WeightStore& weights, const LoadOptions& options)
    : LanguageModel(options.threads)
    , config_(Qwen3Config::read(config, weights))
    , rope_(config_.headDim, config_.ropeTheta)
{
    const Qwen3Config& c = config_;
    Quantization quantization(config);
    auto matrix = [&](TensorKind kind, int layer, std::int64_t rows, std::int64_t cols) {
        return quantization.load(weights, pool(), tensorName(kind, layer), rows, cols);
    };
    auto quantized = [&](TensorKind kind, int layer, std::int64_t rows, std::int64_t cols) {
        return QuantizedLinear(matrix(kind, layer, rows, cols));
    };
    // Widened before multiplying, so the product is computed in 64 bits.
    std::int64_t queryWidth = static_cast<std::int64_t>(c.heads) * c.headDim;
    std::int64_t kvWidth = static_cast<std::int64_t>(c.kvHeads) * c.headDim;

    auto embeddingTable = quantization.load(weights, pool(), tensorName(TensorKind::Embedding), c.vocabulary, c.hidden);
    embedding_ = QuantizedEmbedding(embeddingTable);
    for (int i = 0; i < c.layers; ++i) {
        // The stacking order q, k, v is a contract with attentionBlock(), which cuts the product
        // apart by column offsets. Changing the order here without changing it there would mix up
        // the projections.
        layers_.push_back(Layer{
            .inputNorm = loadVector(weights, tensorName(TensorKind::InputNorm, i), c.hidden),
            .qkv = stackedLinear({matrix(TensorKind::Query, i, queryWidth, c.hidden),
                matrix(TensorKind::Key, i, kvWidth, c.hidden), matrix(TensorKind::Value, i, kvWidth, c.hidden)}),
            .o = quantized(TensorKind::Output, i, c.hidden, queryWidth),
            .qNorm = loadVector(weights, tensorName(TensorKind::QueryNorm, i), c.headDim),
            .kNorm = loadVector(weights, tensorName(TensorKind::KeyNorm, i), c.headDim),
            .postAttentionNorm = loadVector(weights, tensorName(TensorKind::PostAttentionNorm, i), c.hidden),
            .gateUp = stackedLinear({matrix(TensorKind::Gate, i, c.intermediate, c.hidden),
                matrix(TensorKind::Up, i, c.intermediate, c.hidden)}),
            .down = quantized(TensorKind::Down, i, c.hidden, c.intermediate),
        });
    }
    outputNorm_ = loadVector(weights, tensorName(TensorKind::OutputNorm), c.hidden);
    std::string headName = tensorName(TensorKind::OutputHead);
    bool hasHead = weights.contains(headName + ".weight");
    // A separate head contradicts tied embeddings, so the load stops instead of picking one of the
    // two.
    if (hasHead && c.tiedEmbeddings)
        config.fail("tie_word_embeddings", "is true but the weights hold \"" + headName + ".weight\"");
    // A model that is not tied asks for lm_head even when it is absent; the embedding serves as
    // the head only when the configuration ties them.
    head_ = hasHead || !c.tiedEmbeddings ? quantized(TensorKind::OutputHead, -1, c.vocabulary, c.hidden)
                                         : embedding_.asLinear();

    // A tied head is the embedding table again and is not counted twice. The norm vectors are left
    // out of the sum.
    std::size_t weightBytes = embeddingTable->nbytes() + (hasHead ? head_.weight().nbytes() : 0);
    for (const Layer& layer : layers_) {
        for (const QuantizedLinear* linear : {&layer.qkv, &layer.o, &layer.gateUp, &layer.down})
            weightBytes += linear->weight().nbytes();
    }
    info_ = ModelInfo{.modelType = "qwen3", .vocabularySize = c.vocabulary, .eosTokenIds = c.eosTokenIds,
        .weightBytes = weightBytes};
}

KVCache Qwen3::makeCache(std::int64_t capacity) const
{
    return KVCache({.layers = config_.layers, .kvHeads = config_.kvHeads, .headDim = config_.headDim,
        .capacity = capacity});
}

// Expects x already normalised and returns the attention result without the residual, which
// forward() adds. It writes to the cache but does not advance it.
Tensor Qwen3::attentionBlock(const Layer& layer, int index, const Tensor& x, KVCache& cache)
{
    const Qwen3Config& c = config_;
    std::int64_t rows = x.dim(0);
    std::int64_t queryWidth = static_cast<std::int64_t>(c.heads) * c.headDim;
    std::int64_t kvWidth = static_cast<std::int64_t>(c.kvHeads) * c.headDim;
    Tensor qkv = layer.qkv.forward(pool(), x);  // [rows, q | k | v]
    // With 16 heads, 8 key/value heads and headDim 128, q takes columns 0 to 2047, k 2048 to 3071
    // and v 3072 to 4095.
    Tensor q = columns(qkv, 0, queryWidth);
    Tensor k = columns(qkv, queryWidth, kvWidth);
    Tensor v = columns(qkv, queryWidth + kvWidth, kvWidth);
    // Reshaped to one row per head, so that each head is normalised by itself with the shared
    // headDim weights; over the whole row the heads would influence each other's scale.
    q = rmsNorm(pool(), q.reshaped({rows * c.heads, c.headDim}), layer.qNorm, c.normEps).reshaped({rows, queryWidth});
    k = rmsNorm(pool(), k.reshaped({rows * c.kvHeads, c.headDim}), layer.kNorm, c.normEps).reshaped({rows, kvWidth});
    // The offset is the position of this step's first token, so a token gets the same rotation
    // whether it arrives in a long prompt or alone.
    rope_.apply(pool(), q, c.heads, cache.offset());
    rope_.apply(pool(), k, c.kvHeads, cache.offset());
    // Written before attending, because attention() takes keys and values from the cache and this
    // step's tokens must be among them.
    cache.write(index, k, v);
    Tensor attended = attention(pool(), q, cache, index,
        {.heads = c.heads, .kvHeads = c.kvHeads, .headDim = c.headDim,
            .scale = 1.0f / std::sqrt(static_cast<float>(c.headDim)), .scratch = &attentionScratch()});
    return layer.o.forward(pool(), attended);
}

Tensor Qwen3::forward(std::span<const std::int32_t> tokens, KVCache& cache, Logits logits)
{
    auto rows = static_cast<std::int64_t>(tokens.size());
    VELMIO_ASSERT(rows > 0 && cache.canAppend(rows));
    VELMIO_ASSERT(cache.options().layers == config_.layers);
    Tensor h = embedding_.lookup(tokens);  // [rows, hidden]
    for (int i = 0; i < config_.layers; ++i) {
        // A stop leaves with an empty tensor and before advance(), so the cache offset still
        // stands where the step began. Callers have to tell this result from logits.
        if (stepStopRequested())
            return {};
        const Layer& layer = layers_[static_cast<std::size_t>(i)];
        addInPlace(h, attentionBlock(layer, i, rmsNorm(pool(), h, layer.inputNorm, config_.normEps), cache));
        Tensor m = rmsNorm(pool(), h, layer.postAttentionNorm, config_.normEps);
        addInPlace(h, mlp(pool(), m, {.gateUp = &layer.gateUp, .down = &layer.down}));
    }
    // Must follow the loop: advancing earlier would give later layers another offset than the
    // first ones.
    cache.advance(tokens);
    // Cuts to one row before the output norm and head, so that the vocabulary-wide product runs
    // once instead of once per token: 5 tokens keep row 4.
    if (logits == Logits::LastPosition)
        h = h.slice(rows - 1, rows);
    return head_.forward(pool(), rmsNorm(pool(), h, outputNorm_, config_.normEps));
}

}
