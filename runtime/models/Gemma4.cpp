/*
 * Loads and runs a Gemma 4 text model. Gemma4Config::read() turns the JSON settings into checked
 * values, the constructor uses them to load each layer's weights, and makeCache() builds a cache
 * for the layers that own keys and values. forward() cuts a prompt into pieces the cache can take,
 * and step() carries each piece through the layers to the logits. The last layers may share the
 * cache of an earlier layer of their kind, so layers must run in order, and the cache advances
 * once a step is complete.
 */
#include "Gemma4.h"

#include "../Assert.h"
#include "../Half.h"
#include "../LoadError.h"
#include "../ModelRegistry.h"
#include "../Ops.h"
#include "../Quantization.h"
#include "../kernels/Kernels.h"
#include "../layers/Mlp.h"
#include "../layers/Norm.h"
#include "ModelLoading.h"
#include "Models.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmio::runtime {

namespace {

using LayerKind = Gemma4Config::LayerKind;

// Tensor names, "{}" standing for the layer index. Quantized entries name the module:
// its tensors are "<name>.weight", ".scales" and ".biases".
enum class TensorKind {
    Embedding,
    PerLayerEmbedding,
    PerLayerModelProjection,
    PerLayerProjectionNorm,
    OutputNorm,
    InputNorm,
    Query,
    Key,
    Value,
    Output,
    QueryNorm,
    KeyNorm,
    PostAttentionNorm,
    PreFeedforwardNorm,
    PostFeedforwardNorm,
    Gate,
    Up,
    Down,
    PerLayerInputGate,
    PerLayerProjection,
    PostPerLayerInputNorm,
    LayerScalar,
    // Not a tensor: it sizes the name table, so it has to stay last.
    Count
};

// Indexed by the enumerator's value, so the entries must stand in the order of TensorKind; a new
// kind needs its name at the same place.
constexpr std::array<const char*, static_cast<std::size_t>(TensorKind::Count)> tensorNames = {
    "language_model.model.embed_tokens",
    "language_model.model.embed_tokens_per_layer",
    "language_model.model.per_layer_model_projection",
    "language_model.model.per_layer_projection_norm.weight",
    "language_model.model.norm.weight",
    "language_model.model.layers.{}.input_layernorm.weight",
    "language_model.model.layers.{}.self_attn.q_proj",
    "language_model.model.layers.{}.self_attn.k_proj",
    "language_model.model.layers.{}.self_attn.v_proj",
    "language_model.model.layers.{}.self_attn.o_proj",
    "language_model.model.layers.{}.self_attn.q_norm.weight",
    "language_model.model.layers.{}.self_attn.k_norm.weight",
    "language_model.model.layers.{}.post_attention_layernorm.weight",
    "language_model.model.layers.{}.pre_feedforward_layernorm.weight",
    "language_model.model.layers.{}.post_feedforward_layernorm.weight",
    "language_model.model.layers.{}.mlp.gate_proj",
    "language_model.model.layers.{}.mlp.up_proj",
    "language_model.model.layers.{}.mlp.down_proj",
    "language_model.model.layers.{}.per_layer_input_gate",
    "language_model.model.layers.{}.per_layer_projection",
    "language_model.model.layers.{}.post_per_layer_input_norm.weight",
    "language_model.model.layers.{}.layer_scalar",
};
static_assert(tensorNames.size() == static_cast<std::size_t>(TensorKind::Count), "one name per tensor kind");

// Parts of the multimodal checkpoint the text path leaves out, by name prefix, and
// precomputed rotary tables (recomputed here).
constexpr const char* skippedPrefixes[] = {"vision_tower.", "embed_vision.", "audio_tower.", "embed_audio."};

bool skipped(const std::string& name)
{
    for (const char* prefix : skippedPrefixes) {
        if (name.starts_with(prefix))
            return true;
    }
    // Unlike the prefixes, this matches anywhere in the name, as rotary tables sit inside the
    // layers.
    return name.find("rotary_emb") != std::string::npos;
}

// The default layer of -1 is for the names without "{}", which belong to the whole model.
std::string tensorName(TensorKind kind, int layer = -1)
{
    return layerTensorName(tensorNames[static_cast<std::size_t>(kind)], layer);
}

// These strings are also the keys looked up under rope_parameters, so they must keep the spelling
// of the config file.
const char* kindName(LayerKind kind)
{
    return kind == LayerKind::Sliding ? "sliding_attention" : "full_attention";
}

// Rounds to the nearest bf16 value, ties to even, and widens it back. Adding 0x7fff carries into
// the upper half when the lower half is above 0x8000; at exactly 0x8000 the extra lowest kept bit
// decides. The root of 1536, 39.19, becomes 39.25, as bf16 steps by 0.25 between 32 and 64.
float bf16Rounded(float value)
{
    std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    bits += 0x7fffu + ((bits >> 16) & 1u);
    return bf16ToFloat(static_cast<std::uint16_t>(bits >> 16));
}

// A non-negative integer (num_kv_shared_layers may be 0).
int countOrZero(const ModelConfig& config, const std::string& key)
{
    if (!config.has(key))
        return 0;
    const auto& value = config.json().at(key);
    // The range is tested on the 64-bit value, before the conversion to int could lose bits.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT32_MAX))
        config.fail(key, "is " + ModelConfig::excerpt(value) + ", not a non-negative integer");
    return value.get<int>();
}

std::vector<LayerKind> readLayerKinds(const ModelConfig& config, int layers)
{
    std::vector<LayerKind> kinds;
    if (!config.has("layer_types")) {
        // Older conversions give a pattern p instead: p - 1 sliding layers, then a full one.
        std::int64_t pattern = config.count("sliding_window_pattern");
        // Layers count from 1 here: with a pattern of 3, layers 2 and 5 by index are full and the
        // others sliding.
        for (int i = 0; i < layers; ++i)
            kinds.push_back((i + 1) % pattern == 0 ? LayerKind::Full : LayerKind::Sliding);
        return kinds;
    }
    const auto& types = config.json().at("layer_types");
    if (!types.is_array() || types.size() != static_cast<std::size_t>(layers))
        config.fail("layer_types", "is " + ModelConfig::excerpt(types) + ", not a list of num_hidden_layers ("
                + std::to_string(layers) + ") layer types");
    for (const auto& type : types) {
        if (type == "sliding_attention")
            kinds.push_back(LayerKind::Sliding);
        else if (type == "full_attention")
            kinds.push_back(LayerKind::Full);
        else
            config.fail("layer_types", "holds " + ModelConfig::excerpt(type)
                    + " (sliding_attention and full_attention only)");
    }
    return kinds;
}

// Reads the rotary settings of one layer kind from its own object under rope_parameters. Only the
// proportional type may turn a part of the pairs; a default rope may name the factor if it is 1,
// which changes nothing.
Gemma4Config::Rope readRope(const ModelConfig& config, LayerKind kind)
{
    const auto& all = config.json().at("rope_parameters");
    std::string key = std::string("rope_parameters.") + kindName(kind);
    auto found = all.is_object() ? all.find(kindName(kind)) : all.end();
    if (found == all.end() || !found->is_object())
        config.fail("rope_parameters", "has no object for " + std::string(kindName(kind)));
    // Wrapping the nested object gives it the same typed readers as the top-level config.
    ModelConfig rope(config.path(), *found);
    std::string type = rope.has("rope_type") ? rope.string("rope_type") : "default";
    Gemma4Config::Rope result{.theta = rope.number("rope_theta"), .partialRotaryFactor = 1.0};
    if (type == "proportional")
        result.partialRotaryFactor = rope.number("partial_rotary_factor", 1.0);
    else if (type != "default")
        config.fail(key, "rope_type \"" + type + "\" is not supported (default and proportional)");
    else if (rope.has("partial_rotary_factor") && rope.number("partial_rotary_factor") != 1.0)
        config.fail(key, "gives a partial_rotary_factor to a default rope, which is not supported");
    if (result.theta <= 0.0)
        config.fail(key, "rope_theta must be positive");
    if (result.partialRotaryFactor <= 0.0 || result.partialRotaryFactor > 1.0)
        config.fail(key, "partial_rotary_factor must be in (0, 1]");
    return result;
}

std::unique_ptr<LanguageModel> loadGemma4(const ModelConfig& config, WeightStore& weights, const LoadOptions& options)
{
    return std::make_unique<Gemma4>(config, weights, options);
}

}

void registerGemma4(ModelRegistry& registry)
{
    // Both model types share a loader, since Gemma4Config::read() tells the multimodal config from
    // the plain text one by its model_type.
    registry.add("gemma4", loadGemma4);
    registry.add("gemma4_text", loadGemma4);
}

// Collects the settings first and then rejects combinations that the model can't run, so the
// constructor can use the numbers without testing them again. A multimodal config is unwrapped to
// its text_config; a text config is read as it is.
Gemma4Config Gemma4Config::read(const ModelConfig& top, const WeightStore& weights)
{
    std::optional<ModelConfig> nested;
    if (top.string("model_type") == "gemma4") {
        if (!top.has("text_config") || !top.json().at("text_config").is_object())
            top.fail("text_config", "is missing or not an object");
        // The extended path makes error messages point at the nested object rather than the top
        // level.
        nested.emplace(top.path().string() + " (text_config)", top.json().at("text_config"));
        if (nested->string("model_type") != "gemma4_text")
            nested->fail("model_type", "\"" + nested->string("model_type") + "\" is not supported (gemma4_text only)");
    }
    // A reference into the optional, or to the argument, so nested has to live until the end of
    // the function.
    const ModelConfig& config = nested ? *nested : top;

    Gemma4Config c;
    c.hidden = config.count("hidden_size");
    c.layers = static_cast<int>(config.count("num_hidden_layers"));
    checkLayerCount(
        config, weights, "num_hidden_layers", c.layers, tensorNames[static_cast<std::size_t>(TensorKind::InputNorm)]);
    c.layerKinds = readLayerKinds(config, c.layers);
    c.heads = static_cast<int>(config.count("num_attention_heads"));
    // Without the key every query head has its own key and value head.
    c.kvHeads = static_cast<int>(config.count("num_key_value_heads", c.heads));
    c.slidingHeadDim = static_cast<int>(config.count("head_dim"));
    c.fullHeadDim = static_cast<int>(config.count("global_head_dim", c.slidingHeadDim));
    c.sharedLayers = countOrZero(config, "num_kv_shared_layers");
    c.perLayerWidth = config.count("hidden_size_per_layer_input");
    c.vocabulary = config.count("vocab_size");
    c.perLayerVocabulary = config.count("vocab_size_per_layer_input", c.vocabulary);
    c.normEps = static_cast<float>(config.number("rms_norm_eps", 1e-6));
    c.slidingWindow = config.count("sliding_window");
    if (config.has("final_logit_softcapping"))
        c.finalSoftcap = static_cast<float>(config.number("final_logit_softcapping"));
    if (!config.has("rope_parameters"))
        config.fail("rope_parameters", "is missing: the rotary settings of each layer type are needed");
    c.slidingRope = readRope(config, LayerKind::Sliding);
    c.fullRope = readRope(config, LayerKind::Full);
    // The end tokens at the top level win over those of the nested text config.
    c.eosTokenIds = top.has("eos_token_id") ? top.integers("eos_token_id") : config.integers("eos_token_id");

    if (c.layerKinds.back() != LayerKind::Full)
        config.fail("layer_types", "must end with a full_attention layer");
    // attention() maps query heads to kv heads by the quotient, so it must be whole: 8 heads over
    // 2 kv heads makes groups of 4, while 3 kv heads would fail here.
    if (c.heads % c.kvHeads != 0)
        config.fail("num_key_value_heads", std::to_string(c.kvHeads) + " does not divide num_attention_heads "
                + std::to_string(c.heads));
    for (int width : {c.slidingHeadDim, c.fullHeadDim}) {
        if (width % 2 != 0)
            config.fail("head_dim", std::to_string(width) + " is odd; rotary positions need pairs");
    }
    if (c.sharedLayers >= c.layers)
        config.fail("num_kv_shared_layers", std::to_string(c.sharedLayers) + " leaves no layer its own cache");
    // Sharing needs a source of the same kind, because the head width and the window differ by
    // kind. Checking it here means attentionBlock() never passes -1 on as a cache layer.
    for (int layer = c.firstSharedLayer(); layer < c.layers; ++layer) {
        if (c.kvSource(layer) < 0)
            config.fail("num_kv_shared_layers", "shares layer " + std::to_string(layer) + " (a "
                    + kindName(c.layerKinds[static_cast<std::size_t>(layer)])
                    + " layer) with no earlier layer of its kind");
    }
    // The same token ids index both embedding tables, so one vocabulary size has to hold for both.
    if (c.perLayerVocabulary != c.vocabulary)
        config.fail("vocab_size_per_layer_input", "differs from vocab_size, which is not supported");
    if (c.normEps <= 0.0f)
        config.fail("rms_norm_eps", "must be positive");
    // The cap is a divisor in step(), so zero can't be allowed.
    if (c.finalSoftcap && *c.finalSoftcap <= 0.0f)
        config.fail("final_logit_softcapping", "must be positive");
    if (config.has("hidden_activation") && config.string("hidden_activation") != "gelu_pytorch_tanh")
        config.fail("hidden_activation", "\"" + config.string("hidden_activation")
                + "\" is not supported (gelu_pytorch_tanh only)");
    // A missing flag counts as false; a flag that is present and false is accepted too.
    for (const char* flag : {"attention_k_eq_v", "enable_moe_block", "attention_bias"}) {
        if (config.boolean(flag, false))
            config.fail(flag, "true is not supported");
    }
    // One kv head count serves both kinds of layer, so a separate count for the full layers passes
    // only if it is equal.
    if (config.has("num_global_key_value_heads") && config.count("num_global_key_value_heads") != c.kvHeads)
        config.fail("num_global_key_value_heads", "differs from num_key_value_heads, which is not supported");
    if (config.has("attn_logit_softcapping"))
        config.fail("attn_logit_softcapping", "is not supported");
    if (config.has("rope_scaling"))
        config.fail("rope_scaling", ModelConfig::excerpt(config.json().at("rope_scaling")) + " is not supported");
    // The rotary tables and the unit norm weights, one of each layer kind's head width.
    std::vector<ConfigSize> headWidths;
    for (LayerKind kind : {LayerKind::Sliding, LayerKind::Full}) {
        // The first layer of a kind stands for the rest, and its query norm is named because its
        // length is that kind's head width. A kind with no layers adds no entry.
        const auto first = std::find(c.layerKinds.begin(), c.layerKinds.end(), kind);
        if (first != c.layerKinds.end())
            headWidths.push_back({kind == LayerKind::Sliding ? "head_dim" : "global_head_dim", c.headDim(kind),
                tensorName(TensorKind::QueryNorm, static_cast<int>(first - c.layerKinds.begin()))});
    }
    checkConfigSizes(config, weights, headWidths);
    return c;
}

// Returns the cache layer whose keys and values a layer reads: itself if it owns a cache,
// otherwise the nearest owning layer of its kind, or -1 if there is none. With owners sliding,
// sliding, sliding, full, a sliding layer 4 reads layer 2 and a full layer 5 reads layer 3.
int Gemma4Config::kvSource(int layer) const
{
    int first = firstSharedLayer();
    if (layer < first)
        return layer;
    for (int source = first - 1; source >= 0; --source) {
        if (layerKinds[static_cast<std::size_t>(source)] == layerKinds[static_cast<std::size_t>(layer)])
            return source;
    }
    return -1;
}

// Reads the config, then takes each tensor from the store by name and expected shape. The ropes
// and unit weights draw their sizes from config_, so config_ must be initialised before them. For
// the full rope, a factor of 0.25 with a head width of 256 turns 32 of the 128 pairs.
Gemma4::Gemma4(const ModelConfig& config, WeightStore& weights, const LoadOptions& options)
    : LanguageModel(options.threads)
    , config_(Gemma4Config::read(config, weights))
    , embeddingScale_(bf16Rounded(std::sqrt(static_cast<float>(config_.hidden))))
    , slidingRope_(config_.slidingHeadDim, config_.slidingRope.theta)
    , fullRope_(config_.fullHeadDim, config_.fullRope.theta,
          static_cast<int>(config_.fullRope.partialRotaryFactor * config_.fullHeadDim / 2))
    , slidingOnes_(Tensor::empty(DType::F32, {config_.slidingHeadDim}))
    , fullOnes_(Tensor::empty(DType::F32, {config_.fullHeadDim}))
{
    const Gemma4Config& c = config_;
    // The sliding rope is built to turn every pair and would ignore a smaller factor.
    VELMIO_ASSERT(c.slidingRope.partialRotaryFactor == 1.0);
    // Values are normalised like keys but have no learned weight, so these ones stand in as the
    // weight of rmsNorm().
    std::fill_n(slidingOnes_.data<float>(), c.slidingHeadDim, 1.0f);
    std::fill_n(fullOnes_.data<float>(), c.fullHeadDim, 1.0f);
    Quantization quantization(config);
    // Kept apart from the lambda that wraps it in a QuantizedLinear, because the stacked
    // projections are joined from bare matrices.
    auto matrix = [&](TensorKind kind, int layer, std::int64_t rows, std::int64_t cols) {
        return quantization.load(weights, pool(), tensorName(kind, layer), rows, cols);
    };
    auto quantized = [&](TensorKind kind, int layer, std::int64_t rows, std::int64_t cols) {
        return QuantizedLinear(matrix(kind, layer, rows, cols));
    };
    auto vector = [&](TensorKind kind, int layer, std::int64_t size) {
        return loadVector(weights, tensorName(kind, layer), size);
    };

    // One table row holds a token's inputs for all layers side by side, so 30 layers of width 256
    // make 7680 columns.
    std::int64_t perLayerColumns = c.layers * c.perLayerWidth;
    auto embeddingTable = quantization.load(weights, pool(), tensorName(TensorKind::Embedding), c.vocabulary, c.hidden);
    embedding_ = QuantizedEmbedding(embeddingTable);
    std::string perLayerName = tensorName(TensorKind::PerLayerEmbedding);
    // This table is checked and then mapped rather than loaded, as MappedEmbedding leaves the
    // validation of its tensors to the caller.
    quantization.check(weights, perLayerName, c.vocabulary, perLayerColumns);
    perLayerEmbedding_ = MappedEmbedding(weights.take(perLayerName + ".weight"), weights.take(perLayerName + ".scales"),
        weights.take(perLayerName + ".biases"));
    perLayerModelProjection_ = quantized(TensorKind::PerLayerModelProjection, -1, perLayerColumns, c.hidden);
    perLayerProjectionNorm_ = vector(TensorKind::PerLayerProjectionNorm, -1, c.perLayerWidth);

    for (int i = 0; i < c.layers; ++i) {
        LayerKind kind = c.layerKinds[static_cast<std::size_t>(i)];
        int headDim = c.headDim(kind);
        std::int64_t queryWidth = static_cast<std::int64_t>(c.heads) * headDim;
        std::int64_t kvWidth = static_cast<std::int64_t>(c.kvHeads) * headDim;
        bool ownsCache = i < c.firstSharedLayer();
        // The MLP width of each layer comes from its weights: conversions differ on
        // whether the shared layers' MLPs are double-wide.
        std::string gateName = tensorName(TensorKind::Gate, i) + ".weight";
        // The rank is tested before shape[0] is read; a missing tensor or another rank gives 0,
        // which the next check turns into a load error.
        std::int64_t inner = weights.contains(gateName) && weights.entry(gateName).shape.size() == 2
            ? weights.entry(gateName).shape[0]
            : 0;
        if (inner <= 0)
            throw LoadError(config.path().string() + ": tensor \"" + gateName + "\" is missing or not a matrix");
        // qkv and kNorm stay empty until it is known whether the layer owns a cache. In gateUp the
        // gate comes before up, the order in which mlp() splits each row.
        Layer layer{
            .kind = kind,
            .headDim = headDim,
            .ownsCache = ownsCache,
            .inputNorm = vector(TensorKind::InputNorm, i, c.hidden),
            .qkv = {},
            .qNorm = vector(TensorKind::QueryNorm, i, headDim),
            .kNorm = {},
            .o = quantized(TensorKind::Output, i, c.hidden, queryWidth),
            .postAttentionNorm = vector(TensorKind::PostAttentionNorm, i, c.hidden),
            .preFeedforwardNorm = vector(TensorKind::PreFeedforwardNorm, i, c.hidden),
            .postFeedforwardNorm = vector(TensorKind::PostFeedforwardNorm, i, c.hidden),
            .gateUp = stackedLinear({matrix(TensorKind::Gate, i, inner, c.hidden), matrix(TensorKind::Up, i, inner, c.hidden)}),
            .down = quantized(TensorKind::Down, i, c.hidden, inner),
            .perLayerGate = quantized(TensorKind::PerLayerInputGate, i, c.perLayerWidth, c.hidden),
            .perLayerProjection = quantized(TensorKind::PerLayerProjection, i, c.hidden, c.perLayerWidth),
            .postPerLayerNorm = vector(TensorKind::PostPerLayerInputNorm, i, c.hidden),
            .scalar = vector(TensorKind::LayerScalar, i, 1).data<float>()[0],
        };
        auto query = matrix(TensorKind::Query, i, queryWidth, c.hidden);
        if (ownsCache) {
            // The order query, key, value is fixed by the column offsets in attentionBlock().
            // Stacking them lets one product compute all three.
            layer.qkv = stackedLinear({query, matrix(TensorKind::Key, i, kvWidth, c.hidden),
                matrix(TensorKind::Value, i, kvWidth, c.hidden)});
            layer.kNorm = vector(TensorKind::KeyNorm, i, headDim);
        } else {
            layer.qkv = QuantizedLinear(query);
            // A shared layer's own key and value weights, if the file has them, are unused.
            std::string key = tensorName(TensorKind::Key, i), value = tensorName(TensorKind::Value, i);
            std::string keyNorm = tensorName(TensorKind::KeyNorm, i);
            // The added dot keeps the match to the tensors of that very module, such as its
            // ".weight" and ".scales"; the norm is a full tensor name and is compared whole.
            weights.skip([&](const std::string& name) {
                return name.starts_with(key + ".") || name.starts_with(value + ".") || name == keyNorm;
            });
        }
        layers_.push_back(std::move(layer));
    }
    outputNorm_ = vector(TensorKind::OutputNorm, -1, c.hidden);
    // The output head uses the embedding's own matrix, so it takes no further weight memory and is
    // left out of the byte count below.
    head_ = embedding_.asLinear();
    weights.skip(skipped);

    // The per-layer table stays in the mapped file: counted as the memory its pages may take.
    std::size_t weightBytes = embeddingTable->nbytes() + perLayerEmbedding_.nbytes()
        + perLayerModelProjection_.weight().nbytes();
    for (const Layer& layer : layers_) {
        for (const QuantizedLinear* linear :
            {&layer.qkv, &layer.o, &layer.gateUp, &layer.down, &layer.perLayerGate, &layer.perLayerProjection})
            weightBytes += linear->weight().nbytes();
    }
    info_ = ModelInfo{.modelType = config.string("model_type"), .vocabularySize = c.vocabulary,
        .eosTokenIds = c.eosTokenIds, .weightBytes = weightBytes};
}

// Gives cache layers just to the layers that own one; the shared layers at the end read through
// kvSource(). Head width and window are listed per layer, since they depend on the kind, with 0 as
// the window of a full layer.
KVCache Gemma4::makeCache(std::int64_t capacity) const
{
    std::vector<int> headDims;
    std::vector<std::int64_t> windows;
    for (int i = 0; i < config_.firstSharedLayer(); ++i) {
        const Layer& layer = layers_[static_cast<std::size_t>(i)];
        headDims.push_back(layer.headDim);
        windows.push_back(layer.kind == LayerKind::Sliding ? config_.slidingWindow : 0);
    }
    return KVCache({.layers = config_.firstSharedLayer(), .kvHeads = config_.kvHeads, .headDim = config_.slidingHeadDim,
        .capacity = capacity, .layerHeadDims = headDims, .layerWindows = windows});
}

// [rows, layers * perLayerWidth]: layer l's input in columns l * width onwards.
Tensor Gemma4::perLayerInputs(std::span<const std::int32_t> tokens, const Tensor& x)
{
    const Gemma4Config& c = config_;
    auto rows = static_cast<std::int64_t>(tokens.size());
    // The inputs have two sources: a table row chosen by the token id and a projection of the
    // scaled embedding x.
    Tensor tokenPart = perLayerEmbedding_.lookup(tokens);
    Tensor context = perLayerModelProjection_.forward(pool(), x);
    scaleInPlace(context, 1.0f / std::sqrt(static_cast<float>(c.hidden)));
    // Reshaping makes the norm act on each layer's part alone: 2 rows with 3 layers of width 4 are
    // normalised as 6 rows of 4, then joined again.
    Tensor combined = rmsNorm(pool(), context.reshaped({rows * c.layers, c.perLayerWidth}), perLayerProjectionNorm_,
        c.normEps).reshaped({rows, c.layers * c.perLayerWidth});
    // The table's part bypasses the norm and is scaled by the root of its width instead, by 16 for
    // a width of 256.
    scaleInPlace(tokenPart, std::sqrt(static_cast<float>(c.perLayerWidth)));
    addInPlace(combined, tokenPart);
    // Adding two independent parts of equal variance doubles the variance, and the factor 1/√2
    // takes that back.
    scaleInPlace(combined, static_cast<float>(M_SQRT1_2));
    return combined;
}

// Projects x to queries, and for a layer with its own cache to keys and values as well, then
// attends over the cache. The caller passes x already normalised and adds the result to the
// residual itself.
Tensor Gemma4::attentionBlock(const Layer& layer, int index, const Tensor& x, KVCache& cache)
{
    const Gemma4Config& c = config_;
    std::int64_t rows = x.dim(0);
    std::int64_t queryWidth = static_cast<std::int64_t>(c.heads) * layer.headDim;
    std::int64_t kvWidth = static_cast<std::int64_t>(c.kvHeads) * layer.headDim;
    const RotaryEmbedding& rope = layer.kind == LayerKind::Sliding ? slidingRope_ : fullRope_;
    Tensor projected = layer.qkv.forward(pool(), x);  // [rows, q] or [rows, q | k | v]
    Tensor q = layer.ownsCache ? columns(projected, 0, queryWidth) : projected;
    // Treating each head as a row normalises the heads separately, with one weight of head width.
    // This must precede the rotation, as the weight differs between the two members of a pair.
    q = rmsNorm(pool(), q.reshaped({rows * c.heads, layer.headDim}), layer.qNorm, c.normEps)
            .reshaped({rows, queryWidth});
    rope.apply(pool(), q, c.heads, cache.offset());
    if (layer.ownsCache) {
        Tensor k = columns(projected, queryWidth, kvWidth);
        Tensor v = columns(projected, queryWidth + kvWidth, kvWidth);
        k = rmsNorm(pool(), k.reshaped({rows * c.kvHeads, layer.headDim}), layer.kNorm, c.normEps)
                .reshaped({rows, kvWidth});
        const Tensor& ones = layer.kind == LayerKind::Sliding ? slidingOnes_ : fullOnes_;
        // Values get the unit weight and, unlike queries and keys, no rotation.
        v = rmsNorm(pool(), v.reshaped({rows * c.kvHeads, layer.headDim}), ones, c.normEps).reshaped({rows, kvWidth});
        rope.apply(pool(), k, c.kvHeads, cache.offset());
        // The write has to come before attention(), which expects the keys and values of this step
        // in the cache.
        cache.write(index, k, v);
    }
    // A shared layer reads what an earlier layer wrote in this same step, which holds because
    // step() runs the layers in order. The scale is 1 instead of the usual 1/√headDim, with
    // queries and keys already normalised.
    Tensor attended = attention(pool(), q, cache, c.kvSource(index),
        {.heads = c.heads, .kvHeads = c.kvHeads, .headDim = layer.headDim, .scale = 1.0f,
            .scratch = &attentionScratch()});
    return layer.o.forward(pool(), attended);
}

// Runs the tokens in one step if the cache allows it, otherwise in consecutive pieces, each of
// which advances the cache. The result has one row of logits or one per token, as asked.
Tensor Gemma4::forward(std::span<const std::int32_t> tokens, KVCache& cache, Logits logits)
{
    auto rows = static_cast<std::int64_t>(tokens.size());
    VELMIO_ASSERT(rows > 0 && (rows == 1 || cache.offset() + rows <= cache.options().capacity));
    VELMIO_ASSERT(cache.options().layers == config_.firstSharedLayer());
    std::int64_t limit = cache.stepLimit();
    if (rows <= limit)
        return step(tokens, cache, logits);
    // The sliding windows' rings hold one step of at most `limit` positions.
    Tensor out = Tensor::empty(DType::F32, {logits == Logits::LastPosition ? 1 : rows, config_.vocabulary});
    // With a limit of 512, a prompt of 1200 tokens runs as 512, 512 and 176.
    for (std::int64_t begin = 0; begin < rows; begin += limit) {
        // A stop returns an empty tensor, while the pieces already finished remain in the cache.
        if (stepStopRequested())
            return {};
        std::int64_t count = std::min(limit, rows - begin);
        Tensor part = step(tokens.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(count)), cache,
            logits);
        // Each piece's logits go to the rows of its own positions. If only the last position is
        // wanted, the results of earlier pieces are dropped.
        if (logits == Logits::EveryPosition)
            std::copy_n(part.data<float>(), part.size(), out.data<float>() + begin * config_.vocabulary);
        else if (begin + count == rows)
            out = std::move(part);
    }
    return out;
}

// Takes one piece through embedding, layers and output head. Each layer adds three normalised
// branches to x: attention, the MLP and the gated per-layer input.
Tensor Gemma4::step(std::span<const std::int32_t> tokens, KVCache& cache, Logits logits)
{
    const Gemma4Config& c = config_;
    auto rows = static_cast<std::int64_t>(tokens.size());
    VELMIO_ASSERT(cache.canAppend(rows));
    Tensor x = embedding_.lookup(tokens);  // [rows, hidden]
    // Scaling comes before perLayerInputs(), which expects the scaled embedding.
    scaleInPlace(x, embeddingScale_);
    Tensor perLayer = perLayerInputs(tokens, x);
    for (int i = 0; i < c.layers; ++i) {
        // Leaving here skips cache.advance(), so the cache's position doesn't count the unfinished
        // step.
        if (stepStopRequested())
            return {};
        const Layer& layer = layers_[static_cast<std::size_t>(i)];
        Tensor attended = attentionBlock(layer, i, rmsNorm(pool(), x, layer.inputNorm, c.normEps), cache);
        // Branches are normalised on the way in and again on the way out, before they join the
        // residual.
        addInPlace(x, rmsNorm(pool(), attended, layer.postAttentionNorm, c.normEps));
        Tensor m = mlp(pool(), rmsNorm(pool(), x, layer.preFeedforwardNorm, c.normEps),
            {.gateUp = &layer.gateUp, .down = &layer.down, .activation = Activation::GeluTanh});
        addInPlace(x, rmsNorm(pool(), m, layer.postFeedforwardNorm, c.normEps));

        // The gate is computed from x after attention and MLP have been added, so it sees this
        // layer's results.
        Tensor gate = layer.perLayerGate.forward(pool(), x);  // [rows, perLayerWidth]
        float* g = gate.data<float>();
        const float* input = perLayer.data<float>();
        std::int64_t width = c.perLayerWidth;
        for (std::int64_t r = 0; r < rows; ++r) {
            float* gated = g + r * width;
            // Follows the layout of perLayerInputs(): with 3 layers of width 4, row 1 of layer 2
            // starts at (1 * 3 + 2) * 4 = 20.
            const float* rowInput = input + (r * c.layers + i) * width;
            kernels().geluTanh(gated, gated, width);
            for (std::int64_t j = 0; j < width; ++j)
                gated[j] *= rowInput[j];
        }
        Tensor branch = layer.perLayerProjection.forward(pool(), gate);
        addInPlace(x, rmsNorm(pool(), branch, layer.postPerLayerNorm, c.normEps));
        // Scales the whole residual, including what earlier layers added, and not just this
        // layer's branches.
        scaleInPlace(x, layer.scalar);
    }
    // Must wait until the last layer is done: each layer takes its rotary positions from
    // cache.offset(), which has to be the same for all of them.
    cache.advance(tokens);
    // Cutting to the last row before the head avoids computing a vocabulary's width of logits for
    // every other position.
    if (logits == Logits::LastPosition)
        x = x.slice(rows - 1, rows);
    Tensor out = head_.forward(pool(), rmsNorm(pool(), x, outputNorm_, c.normEps));
    if (c.finalSoftcap) {
        // A quarter of a million values a token: on every thread.
        float cap = *c.finalSoftcap;
        float* values = out.data<float>();
        pool().run([&](int thread, int threadCount) {
            auto [begin, end] = rowRange(out.size(), thread, threadCount);
            // Squeezes the logits smoothly into ±cap, hardly touching small ones: with a cap of
            // 30, a logit of 3 becomes 2.99 and one of 30 becomes 22.85.
            for (std::int64_t i = begin; i < end; ++i)
                values[i] = cap * std::tanh(values[i] / cap);
        });
    }
    return out;
}

}
