/*
 * Loads an image-and-text model from a weight folder and runs it in two stages: a vision encoder
 * turns image tiles into rows as wide as the text embeddings, and a text decoder turns token ids
 * into logits. encodeImages cuts tiles into patches and passes them one tile at a time through
 * encodeTile; its result is meant for setImageRows, from which forward fills the image-token
 * positions. These rows and their use counter are state kept between forward calls, so
 * setImageRows must run before the forward calls that contain the image tokens. Decoder history
 * lives in the caller's KVCache, which forward advances once per call.
 */
#include "Idefics3.h"

#include "../Assert.h"
#include "../LoadError.h"
#include "../Ops.h"
#include "../Quantization.h"
#include "../kernels/Kernels.h"
#include "../layers/Mlp.h"
#include "../layers/Norm.h"
#include "../layers/Softmax.h"
#include "../ops/TensorOps.h"
#include "ModelLoading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace velmio::runtime {

namespace {

// Tensor names as the converted files write them, "{}" standing for the layer index.
// Quantized entries name the module: its tensors are "<name>.weight", ".scales" and
// ".biases", plus ".bias" where the layer adds one.
enum class TensorKind {
    // The order of the values is the order of tensorNames below, because tensorName() indexes that
    // array by the enum's value; a new kind needs its name inserted at the same position.
    PatchEmbedding,
    PositionEmbedding,
    VisionNorm1,
    VisionQuery,
    VisionKey,
    VisionValue,
    VisionOutput,
    VisionNorm2,
    VisionFc1,
    VisionFc2,
    VisionPostNorm,
    Connector,
    Embedding,
    InputNorm,
    Query,
    Key,
    Value,
    Output,
    PostAttentionNorm,
    Gate,
    Up,
    Down,
    OutputNorm,
    OutputHead,
    // Must stay last: its value is the number of kinds and sizes the name table.
    Count
};

// Query, for example, has value 14 and picks the text "q_proj" entry. The text norms carry their
// ".weight" suffix here, since they have a single tensor; the vision norms have a weight and a
// bias, so the constructor appends the suffix for them.
constexpr std::array<const char*, static_cast<std::size_t>(TensorKind::Count)> tensorNames = {
    "vision_model.embeddings.patch_embedding",
    "vision_model.embeddings.position_embedding",
    "vision_model.encoder.layers.{}.layer_norm1",
    "vision_model.encoder.layers.{}.self_attn.q_proj",
    "vision_model.encoder.layers.{}.self_attn.k_proj",
    "vision_model.encoder.layers.{}.self_attn.v_proj",
    "vision_model.encoder.layers.{}.self_attn.out_proj",
    "vision_model.encoder.layers.{}.layer_norm2",
    "vision_model.encoder.layers.{}.mlp.fc1",
    "vision_model.encoder.layers.{}.mlp.fc2",
    "vision_model.post_layernorm",
    "connector.modality_projection.proj",
    "language_model.embed_tokens",
    "language_model.layers.{}.input_layernorm.weight",
    "language_model.layers.{}.self_attn.q_proj",
    "language_model.layers.{}.self_attn.k_proj",
    "language_model.layers.{}.self_attn.v_proj",
    "language_model.layers.{}.self_attn.o_proj",
    "language_model.layers.{}.post_attention_layernorm.weight",
    "language_model.layers.{}.mlp.gate_proj",
    "language_model.layers.{}.mlp.up_proj",
    "language_model.layers.{}.mlp.down_proj",
    "language_model.norm.weight",
    "language_model.lm_head",
};
static_assert(tensorNames.size() == static_cast<std::size_t>(TensorKind::Count), "one name per tensor kind");

// The default layer of -1 goes with the names that have no "{}" in them, such as the embedding or
// the output head.
std::string tensorName(TensorKind kind, int layer = -1)
{
    return layerTensorName(tensorNames[static_cast<std::size_t>(kind)], layer);
}

// Wraps a nested object of the config as a config of its own. Its path is the parent's path
// followed by the key, so the label tells which section a value was read from.
ModelConfig section(const ModelConfig& config, const std::string& key)
{
    if (!config.has(key) || !config.json().at(key).is_object())
        config.fail(key, "must be an object");
    return ModelConfig(config.path().string() + " " + key, config.json().at(key));
}

// The float tensor `name` of exactly `shape`, as F32.
Tensor floatTensor(WeightStore& weights, const std::string& name, const Shape& shape)
{
    // The entry's dtype and shape are checked before the tensor is taken from the store. The shape
    // must match in order as well as in size: for a patch size of 16, a patch kernel stored as
    // [hidden, 3, 16, 16] is refused where [hidden, 16, 16, 3] is expected.
    const SafetensorsEntry& entry = weights.entry(name);
    std::string where = weights.fileOf(name).string() + ": tensor \"" + name + "\": ";
    if (entry.dtype != DType::F32 && entry.dtype != DType::F16 && entry.dtype != DType::BF16)
        throw LoadError(where + "dtype " + std::string(runtime::name(entry.dtype)) + ", expected F32, F16 or BF16");
    if (entry.shape != shape)
        throw LoadError(where + "shape " + ops::shapeText(entry.shape) + ", expected " + ops::shapeText(shape));
    return toFloat32(weights.take(name));
}

// y [rows, n] += bias [n] on every row.
void addBias(ThreadPool& pool, Tensor& y, const Tensor& bias)
{
    // The vision layers add their biases here, after the matrix product, because the
    // QuantizedLinear objects are built from the matrices alone.
    VELMIO_ASSERT(y.rank() == 2 && bias.rank() == 1 && bias.dim(0) == y.dim(1));
    std::int64_t n = y.dim(1);
    float* values = y.data<float>();
    const float* b = bias.data<float>();
    // Threads work on separate row ranges of y and only read the bias, so they need no locking.
    pool.run([&](int thread, int threadCount) {
        auto [begin, end] = rowRange(y.dim(0), thread, threadCount);
        for (std::int64_t row = begin; row < end; ++row) {
            for (std::int64_t i = 0; i < n; ++i)
                values[row * n + i] += b[i];
        }
    });
}

// Applies the activation to a [rows, n] tensor. Each thread hands its rows to the kernel as one
// run of values, with the same pointer as source and destination, so the kernel must accept input
// and output that overlap exactly.
void geluTanhInPlace(ThreadPool& pool, Tensor& x)
{
    float* values = x.data<float>();
    std::int64_t n = x.dim(1);
    const KernelTable& kernel = kernels();
    pool.run([&](int thread, int threadCount) {
        auto [begin, end] = rowRange(x.dim(0), thread, threadCount);
        kernel.geluTanh(values + begin * n, values + begin * n, (end - begin) * n);
    });
}

// [rows, heads · width] -> [heads, rows, width]
Tensor splitHeads(const Tensor& x, int heads)
{
    // With 3 heads, [5, 12] becomes [5, 3, 4] and then [3, 5, 4]. The width must be a multiple of
    // the head count; for the vision layers the config check on num_attention_heads ensures it.
    return ops::permute(ops::reshape(x, {x.dim(0), heads, x.dim(1) / heads}), {1, 0, 2});
}

}

// Reads both sections, fills in defaults and refuses settings that the code below does not
// implement, so that a model which would compute something else stops at loading. The checks also
// establish the divisibility that later integer divisions rely on.
Idefics3Config Idefics3Config::read(const ModelConfig& config, const WeightStore& weights)
{
    ModelConfig vision = section(config, "vision_config");
    ModelConfig text = section(config, "text_config");
    Idefics3Config c;
    c.vision.hidden = vision.count("hidden_size");
    c.vision.intermediate = vision.count("intermediate_size");
    c.vision.layers = static_cast<int>(vision.count("num_hidden_layers"));
    c.vision.heads = static_cast<int>(vision.count("num_attention_heads"));
    c.vision.imageSize = static_cast<int>(vision.count("image_size"));
    c.vision.patchSize = static_cast<int>(vision.count("patch_size"));
    c.vision.normEps = static_cast<float>(vision.number("layer_norm_eps", 1e-6));
    if (vision.count("num_channels", 3) != 3)
        vision.fail("num_channels", "must be 3");
    if (vision.has("hidden_act") && vision.string("hidden_act") != "gelu_pytorch_tanh")
        vision.fail("hidden_act", "\"" + vision.string("hidden_act") + "\" is not supported (gelu_pytorch_tanh only)");
    if (c.vision.hidden % c.vision.heads != 0)
        vision.fail("num_attention_heads", "does not divide hidden_size");
    // The patch grid must cover the image exactly: 512 with patches of 16 gives 32 per side, while
    // 500 would leave 4 pixels over and is refused. A size of 2048 itself is still accepted.
    if (c.vision.imageSize > 2048 || c.vision.imageSize % c.vision.patchSize != 0)
        vision.fail("image_size", std::to_string(c.vision.imageSize) + " is not a multiple of patch_size up to 2048");

    c.text.hidden = text.count("hidden_size");
    c.text.intermediate = text.count("intermediate_size");
    c.text.layers = static_cast<int>(text.count("num_hidden_layers"));
    c.text.heads = static_cast<int>(text.count("num_attention_heads"));
    // Without num_key_value_heads each query head gets its own key and value head. A smaller
    // number shares them, so 9 query heads and 3 key heads make groups of 3, which is why the
    // count has to divide evenly below.
    c.text.kvHeads = static_cast<int>(text.count("num_key_value_heads", c.text.heads));
    // An explicit head_dim may make heads · headDim differ from hidden; the decoder therefore
    // computes its query and key widths from headDim and not from hidden.
    c.text.headDim = static_cast<int>(text.count("head_dim", c.text.hidden / c.text.heads));
    c.text.vocabulary = text.count("vocab_size", config.count("vocab_size", 0));
    c.text.normEps = static_cast<float>(text.number("rms_norm_eps", 1e-5));
    c.text.ropeTheta = text.number("rope_theta", 1e4);
    if (c.text.heads % c.text.kvHeads != 0)
        text.fail("num_key_value_heads", "does not divide num_attention_heads");
    if (c.text.headDim % 2 != 0)
        text.fail("head_dim", "is odd; rotary positions need pairs");
    if (c.text.normEps <= 0.0f || c.vision.normEps <= 0.0f)
        text.fail("rms_norm_eps", "must be positive");
    if (c.text.ropeTheta <= 0.0)
        text.fail("rope_theta", "must be positive");
    if (text.has("rope_scaling"))
        text.fail("rope_scaling", ModelConfig::excerpt(text.json().at("rope_scaling")) + " is not supported");
    if (text.boolean("attention_bias", false) || text.boolean("mlp_bias", false))
        text.fail("attention_bias", "biases in the text decoder are not supported");
    if (text.has("hidden_act") && text.string("hidden_act") != "silu")
        text.fail("hidden_act", "\"" + text.string("hidden_act") + "\" is not supported (silu only)");
    // The constructor loads the output head as a matrix separate from the embedding, so a tie flag
    // set in either section is refused.
    if (config.boolean("tie_word_embeddings", false) || text.boolean("tie_word_embeddings", false))
        config.fail("tie_word_embeddings", "true is not supported");

    c.scaleFactor = static_cast<int>(config.count("scale_factor"));
    // The pixel shuffle in encodeTile merges whole blocks of patches. 32 patches per side and a
    // factor of 4 give an 8 × 8 grid; 30 per side would leave two rows and columns that belong to
    // no block.
    if (c.vision.patchesPerSide() % c.scaleFactor != 0)
        config.fail("scale_factor", "does not divide the patches per side");
    // When both spellings are present, image_token_index wins.
    std::int64_t imageToken = config.has("image_token_index") ? config.count("image_token_index")
                                                              : config.count("image_token_id");
    // Image tokens go through the embedding lookup like other tokens before their rows are
    // overwritten in forward, so the id needs a row in the table.
    if (imageToken >= c.text.vocabulary)
        config.fail("image_token_id", std::to_string(imageToken) + " lies outside the vocabulary");
    c.imageTokenId = static_cast<std::int32_t>(imageToken);
    // Stop ids from the text section come first and those of the top level are appended. An id
    // listed in both appears twice.
    c.eosTokenIds = text.integers("eos_token_id");
    for (std::int32_t id : config.integers("eos_token_id"))
        c.eosTokenIds.push_back(id);
    // The rotary table.
    checkConfigSizes(text, weights,
        {{"head_dim", std::int64_t{c.text.heads} * c.text.headDim, tensorName(TensorKind::Query, 0) + ".weight"}});
    return c;
}

// The config is read and checked before the rotary table is built from it, so config_ has to be
// initialized ahead of rope_. The body then takes each tensor the model uses from the store;
// loadIdefics3 checks afterwards that none was left unclaimed, so a tensor added to the model has
// to be loaded here too.
Idefics3::Idefics3(const ModelConfig& config, WeightStore& weights, const LoadOptions& options)
    : LanguageModel(options.threads)
    , config_(Idefics3Config::read(config, weights))
    , rope_(config_.text.headDim, config_.text.ropeTheta)
{
    const Idefics3Config::Vision& v = config_.vision;
    const Idefics3Config::Text& t = config_.text;
    Quantization quantization(config);
    auto matrix = [&](TensorKind kind, int layer, std::int64_t rows, std::int64_t cols) {
        return quantization.load(weights, pool(), tensorName(kind, layer), rows, cols);
    };
    auto quantized = [&](TensorKind kind, int layer, std::int64_t rows, std::int64_t cols) {
        return QuantizedLinear(matrix(kind, layer, rows, cols));
    };
    // `part` is the suffix after the module name, such as ".weight" or ".bias".
    auto vector = [&](TensorKind kind, int layer, const char* part, std::int64_t size) {
        return loadVector(weights, tensorName(kind, layer) + part, size);
    };

    // Values in one flattened patch: 16 × 16 pixels of three channels make 768.
    std::int64_t patchWidth = static_cast<std::int64_t>(v.patchSize) * v.patchSize * 3;
    std::string patchName = tensorName(TensorKind::PatchEmbedding);
    // Patches do not overlap, so the patch convolution is a plain matrix product over flattened
    // patches. Flattening the kernel as row, column, channel must match the order in which
    // encodeImages lays out the pixels; another order would pair weights with the wrong pixels.
    patchEmbedding_ = ops::Linear(
        floatTensor(weights, patchName + ".weight", {v.hidden, v.patchSize, v.patchSize, 3}).reshaped({v.hidden, patchWidth}),
        loadVector(weights, patchName + ".bias", v.hidden));
    std::int64_t patches = static_cast<std::int64_t>(v.patchesPerSide()) * v.patchesPerSide();
    std::string positionName = tensorName(TensorKind::PositionEmbedding);
    // The presence of a ".scales" tensor marks the position table as quantized. It is expanded to
    // floats once here, because encodeTile adds the whole table to the patch embeddings for each
    // tile.
    if (weights.contains(positionName + ".scales")) {
        auto table = quantization.load(weights, pool(), positionName, patches, v.hidden);
        positions_ = Tensor::empty(DType::F32, {patches, v.hidden});
        for (std::int64_t row = 0; row < patches; ++row)
            table->dequantizeRow(row, positions_.data<float>() + row * v.hidden);
    } else {
        positions_ = floatTensor(weights, positionName + ".weight", {patches, v.hidden});
    }

    for (int i = 0; i < v.layers; ++i) {
        // Query, key and value matrices are stacked so that one product yields all three side by
        // side. The biases are concatenated in the same order, and visionAttention cuts the result
        // at the same offsets; the three places have to change together.
        visionLayers_.push_back(VisionLayer{
            .norm1Weight = vector(TensorKind::VisionNorm1, i, ".weight", v.hidden),
            .norm1Bias = vector(TensorKind::VisionNorm1, i, ".bias", v.hidden),
            .qkv = stackedLinear({matrix(TensorKind::VisionQuery, i, v.hidden, v.hidden),
                matrix(TensorKind::VisionKey, i, v.hidden, v.hidden), matrix(TensorKind::VisionValue, i, v.hidden, v.hidden)}),
            .qkvBias = ops::cat({vector(TensorKind::VisionQuery, i, ".bias", v.hidden),
                                    vector(TensorKind::VisionKey, i, ".bias", v.hidden),
                                    vector(TensorKind::VisionValue, i, ".bias", v.hidden)},
                0),
            .out = quantized(TensorKind::VisionOutput, i, v.hidden, v.hidden),
            .outBias = vector(TensorKind::VisionOutput, i, ".bias", v.hidden),
            .norm2Weight = vector(TensorKind::VisionNorm2, i, ".weight", v.hidden),
            .norm2Bias = vector(TensorKind::VisionNorm2, i, ".bias", v.hidden),
            .fc1 = quantized(TensorKind::VisionFc1, i, v.intermediate, v.hidden),
            .fc1Bias = vector(TensorKind::VisionFc1, i, ".bias", v.intermediate),
            .fc2 = quantized(TensorKind::VisionFc2, i, v.hidden, v.intermediate),
            .fc2Bias = vector(TensorKind::VisionFc2, i, ".bias", v.hidden),
        });
    }
    postNormWeight_ = vector(TensorKind::VisionPostNorm, -1, ".weight", v.hidden);
    postNormBias_ = vector(TensorKind::VisionPostNorm, -1, ".bias", v.hidden);
    // The connector sees a whole block of patches as one row: a hidden size of 768 and a factor of
    // 4 give 768 · 16 = 12288 inputs.
    std::int64_t shuffled = v.hidden * config_.scaleFactor * config_.scaleFactor;
    connector_ = quantized(TensorKind::Connector, -1, t.hidden, shuffled);

    std::int64_t queryWidth = static_cast<std::int64_t>(t.heads) * t.headDim;
    std::int64_t kvWidth = static_cast<std::int64_t>(t.kvHeads) * t.headDim;
    // The table is held in a local as well, since its byte size is needed again for the weight
    // total below.
    auto embeddingTable = matrix(TensorKind::Embedding, -1, t.vocabulary, t.hidden);
    embedding_ = QuantizedEmbedding(embeddingTable);
    for (int i = 0; i < t.layers; ++i) {
        // The stacked parts differ in height here: with 9 query heads, 3 key heads and a head
        // width of 64, the rows are 576 for q and 192 each for k and v. textAttention splits at
        // these offsets.
        textLayers_.push_back(TextLayer{
            .inputNorm = loadVector(weights, tensorName(TensorKind::InputNorm, i), t.hidden),
            .qkv = stackedLinear({matrix(TensorKind::Query, i, queryWidth, t.hidden),
                matrix(TensorKind::Key, i, kvWidth, t.hidden), matrix(TensorKind::Value, i, kvWidth, t.hidden)}),
            .o = quantized(TensorKind::Output, i, t.hidden, queryWidth),
            .postAttentionNorm = loadVector(weights, tensorName(TensorKind::PostAttentionNorm, i), t.hidden),
            .gateUp = stackedLinear({matrix(TensorKind::Gate, i, t.intermediate, t.hidden),
                matrix(TensorKind::Up, i, t.intermediate, t.hidden)}),
            .down = quantized(TensorKind::Down, i, t.hidden, t.intermediate),
        });
    }
    outputNorm_ = loadVector(weights, tensorName(TensorKind::OutputNorm), t.hidden);
    head_ = quantized(TensorKind::OutputHead, -1, t.vocabulary, t.hidden);

    // The total covers the matrices and the position table; norm vectors and the separate bias
    // vectors are not counted.
    std::size_t weightBytes = embeddingTable->nbytes() + head_.weight().nbytes() + connector_.weight().nbytes()
        + patchEmbedding_.weight().nbytes() + positions_.nbytes();
    for (const VisionLayer& layer : visionLayers_) {
        for (const QuantizedLinear* linear : {&layer.qkv, &layer.out, &layer.fc1, &layer.fc2})
            weightBytes += linear->weight().nbytes();
    }
    for (const TextLayer& layer : textLayers_) {
        for (const QuantizedLinear* linear : {&layer.qkv, &layer.o, &layer.gateUp, &layer.down})
            weightBytes += linear->weight().nbytes();
    }
    info_ = ModelInfo{.modelType = "idefics3", .vocabularySize = t.vocabulary, .eosTokenIds = config_.eosTokenIds,
        .weightBytes = weightBytes};
}

KVCache Idefics3::makeCache(std::int64_t capacity) const
{
    // The cache is sized by key heads and not query heads, matching the width of the k and v
    // columns that textAttention writes.
    return KVCache({.layers = config_.text.layers, .kvHeads = config_.text.kvHeads, .headDim = config_.text.headDim,
        .capacity = capacity});
}

// Lets each patch attend to every patch of its tile, itself included. No rotary step is applied,
// as positions were already added to the input in encodeTile.
Tensor Idefics3::visionAttention(const VisionLayer& layer, const Tensor& x)
{
    const Idefics3Config::Vision& v = config_.vision;
    Tensor qkv = layer.qkv.forward(pool(), x);  // [patches, q | k | v]
    // The joint bias is laid out as q | k | v, so it has to be added before the columns are split.
    addBias(pool(), qkv, layer.qkvBias);
    Tensor q = splitHeads(columns(qkv, 0, v.hidden), v.heads);  // [heads, patches, headDim]
    Tensor k = splitHeads(columns(qkv, v.hidden, v.hidden), v.heads);
    Tensor values = splitHeads(columns(qkv, 2 * v.hidden, v.hidden), v.heads);
    Tensor scores = ops::matmulTransposed(pool(), q, k);  // [heads, patches, patches], no mask
    // The factor is one over the root of the head width: 768 features in 12 heads give a width of
    // 64 and a factor of 0.125.
    softmaxScaledInPlace(pool(), scores, 1.0f / std::sqrt(static_cast<float>(v.hidden / v.heads)));
    Tensor attended = ops::matmul(pool(), scores, values);
    // The heads move back behind the patch axis before flattening. Reshaping [heads, patches,
    // headDim] directly would have the right size but mix values of different patches in a row.
    attended = ops::reshape(ops::permute(attended, {1, 0, 2}), {x.dim(0), v.hidden});
    Tensor out = layer.out.forward(pool(), attended);
    addBias(pool(), out, layer.outBias);
    return out;
}

// Runs one tile's flattened patches through the encoder and returns one row of text width for each
// s × s block. Both halves of a layer normalize their input and add their result back to x, so x
// carries the running sum until the final norm.
Tensor Idefics3::encodeTile(const Tensor& patches)
{
    const Idefics3Config::Vision& v = config_.vision;
    Tensor x = patchEmbedding_.forward(pool(), patches);  // [patches, hidden]
    addInPlace(x, positions_);
    for (const VisionLayer& layer : visionLayers_) {
        // The attention result is complete before x changes, and the MLP below then reads the
        // updated x; the two halves cannot be swapped or run side by side without changing the
        // result.
        addInPlace(x, visionAttention(layer, layerNorm(pool(), x, layer.norm1Weight, layer.norm1Bias, v.normEps)));
        Tensor h = layer.fc1.forward(pool(), layerNorm(pool(), x, layer.norm2Weight, layer.norm2Bias, v.normEps));
        addBias(pool(), h, layer.fc1Bias);
        geluTanhInPlace(pool(), h);
        Tensor y = layer.fc2.forward(pool(), h);
        addBias(pool(), y, layer.fc2Bias);
        addInPlace(x, y);
    }
    x = layerNorm(pool(), x, postNormWeight_, postNormBias_, v.normEps);

    // Pixel shuffle: each s × s block of the patch grid becomes one row, its features
    // ordered by block row, block column, then channel.
    int side = v.patchesPerSide();
    int s = config_.scaleFactor;
    int outSide = side / s;
    std::int64_t width = v.hidden * s * s;
    Tensor shuffled = Tensor::empty(DType::F32, {static_cast<std::int64_t>(outSide) * outSide, width});
    const float* in = x.data<float>();
    float* out = shuffled.data<float>();
    for (int h = 0; h < outSide; ++h) {
        for (int w = 0; w < outSide; ++w) {
            float* row = out + (static_cast<std::int64_t>(h) * outSide + w) * width;
            for (int dh = 0; dh < s; ++dh) {
                for (int dw = 0; dw < s; ++dw) {
                    // Index of the source patch in the row-major grid. With side 4 and s 2, the
                    // block h = 0, w = 1 gathers patches 2, 3, 6 and 7, in that order. The
                    // connector's weights expect this order of features.
                    std::int64_t patch = static_cast<std::int64_t>(s * h + dh) * side + (s * w + dw);
                    std::memcpy(row + (static_cast<std::int64_t>(dh) * s + dw) * v.hidden, in + patch * v.hidden,
                        static_cast<std::size_t>(v.hidden) * sizeof(float));
                }
            }
        }
    }
    return connector_.forward(pool(), shuffled);
}

// Takes float pixels as [tiles, imageSize, imageSize, 3] and returns the rows of all tiles one
// after another, in tile order. forward consumes them in this same order, so tiles must be given
// in the order their image tokens appear in the prompt.
Tensor Idefics3::encodeImages(const Tensor& pixels)
{
    const Idefics3Config::Vision& v = config_.vision;
    VELMIO_ASSERT(pixels.rank() == 4 && pixels.dim(1) == v.imageSize && pixels.dim(2) == v.imageSize
        && pixels.dim(3) == 3 && pixels.dtype() == DType::F32);
    int side = v.patchesPerSide();
    int p = v.patchSize;
    std::int64_t patchWidth = static_cast<std::int64_t>(p) * p * 3;
    std::int64_t tokens = config_.tokensPerTile();
    Tensor rows = Tensor::empty(DType::F32, {pixels.dim(0) * tokens, config_.text.hidden});
    const float* image = pixels.data<float>();
    for (std::int64_t tile = 0; tile < pixels.dim(0); ++tile) {
        // Patches in row-major order, each flattened by pixel row, pixel column, channel.
        Tensor patches = Tensor::empty(DType::F32, {static_cast<std::int64_t>(side) * side, patchWidth});
        float* out = patches.data<float>();
        const float* base = image + tile * v.imageSize * v.imageSize * 3;
        for (int pr = 0; pr < side; ++pr) {
            for (int pc = 0; pc < side; ++pc) {
                float* patch = out + (static_cast<std::int64_t>(pr) * side + pc) * patchWidth;
                for (int ky = 0; ky < p; ++ky) {
                    // One pixel row of a patch is contiguous in the image, but the next lies a
                    // full image width further on, hence a copy per row. For an image of 8 and
                    // patches of 4, row ky = 2 of patch (1, 1) starts at (6 · 8 + 4) · 3 = 156.
                    const float* from = base + (static_cast<std::int64_t>(pr * p + ky) * v.imageSize + pc * p) * 3;
                    std::memcpy(patch + static_cast<std::int64_t>(ky) * p * 3, from,
                        static_cast<std::size_t>(p) * 3 * sizeof(float));
                }
            }
        }
        Tensor embedded = encodeTile(patches);
        // Tiles are placed tokensPerTile() rows apart while the copy takes the size of what
        // encodeTile returned, so both must agree on the number of blocks per tile.
        std::memcpy(rows.data<float>() + tile * tokens * config_.text.hidden, embedded.data<float>(), embedded.nbytes());
    }
    return rows;
}

// Replaces the rows waiting to be placed and starts again at the first one. An undefined tensor
// clears them, after which image tokens keep their ordinary embeddings.
void Idefics3::setImageRows(Tensor rows)
{
    VELMIO_ASSERT(!rows.defined() || (rows.rank() == 2 && rows.dim(1) == config_.text.hidden));
    imageRows_ = std::move(rows);
    imageRowsUsed_ = 0;
}

// Computes q, k and v for the new tokens, adds k and v to the layer's cache and attends from q
// over the cache.
Tensor Idefics3::textAttention(const TextLayer& layer, int index, const Tensor& x, KVCache& cache)
{
    const Idefics3Config::Text& t = config_.text;
    std::int64_t queryWidth = static_cast<std::int64_t>(t.heads) * t.headDim;
    std::int64_t kvWidth = static_cast<std::int64_t>(t.kvHeads) * t.headDim;
    Tensor qkv = layer.qkv.forward(pool(), x);
    Tensor q = columns(qkv, 0, queryWidth);
    Tensor k = columns(qkv, queryWidth, kvWidth);
    Tensor v = columns(qkv, queryWidth + kvWidth, kvWidth);
    // Queries and keys are turned by their absolute position, which starts at the cache's offset:
    // after 10 cached tokens, the first new row is position 10. Values carry no position.
    rope_.apply(pool(), q, t.heads, cache.offset());
    rope_.apply(pool(), k, t.kvHeads, cache.offset());
    // attention() receives q and the cache but not k or v, so the new tokens' keys and values must
    // be written first for them to be seen.
    cache.write(index, k, v);
    Tensor attended = attention(pool(), q, cache, index,
        {.heads = t.heads, .kvHeads = t.kvHeads, .headDim = t.headDim,
            .scale = 1.0f / std::sqrt(static_cast<float>(t.headDim)), .scratch = &attentionScratch()});
    return layer.o.forward(pool(), attended);
}

// Appends the tokens to the cache and returns logits for the last position or for each of them.
// The call needs at least one token and enough room in the cache for the whole span.
Tensor Idefics3::forward(std::span<const std::int32_t> tokens, KVCache& cache, Logits logits)
{
    const Idefics3Config::Text& t = config_.text;
    auto rows = static_cast<std::int64_t>(tokens.size());
    VELMIO_ASSERT(rows > 0 && cache.canAppend(rows));
    Tensor h = embedding_.lookup(tokens);  // [rows, hidden]
    for (std::int64_t i = 0; i < rows; ++i) {
        // The counter carries over between calls, so a prompt may be split in the middle of an
        // image. With 64 rows set, the first 64 image tokens are filled in order; a 65th keeps its
        // looked-up embedding.
        if (tokens[static_cast<std::size_t>(i)] != config_.imageTokenId || !imageRows_.defined()
            || imageRowsUsed_ >= imageRows_.dim(0))
            continue;
        std::memcpy(h.data<float>() + i * t.hidden, imageRows_.data<float>() + imageRowsUsed_++ * t.hidden,
            static_cast<std::size_t>(t.hidden) * sizeof(float));
    }
    for (int i = 0; i < t.layers; ++i) {
        const TextLayer& layer = textLayers_[static_cast<std::size_t>(i)];
        addInPlace(h, textAttention(layer, i, rmsNorm(pool(), h, layer.inputNorm, t.normEps), cache));
        Tensor m = rmsNorm(pool(), h, layer.postAttentionNorm, t.normEps);
        addInPlace(h, mlp(pool(), m, {.gateUp = &layer.gateUp, .down = &layer.down}));
    }
    // The offset moves only after the last layer, because each layer reads it for its rotary
    // positions; advancing inside the loop would shift later layers.
    cache.advance(tokens);
    // Dropping the other rows before the norm and the head spares a product over the whole
    // vocabulary for positions whose logits were not asked for. The cache already holds their keys
    // and values.
    if (logits == Logits::LastPosition)
        h = h.slice(rows - 1, rows);
    return head_.forward(pool(), rmsNorm(pool(), h, outputNorm_, t.normEps));
}

// Checks the model type before opening the weights, builds the model, then has the store verify
// that its tensors were claimed. That check has to follow construction, since the constructor is
// what claims them.
std::unique_ptr<Idefics3> loadIdefics3(const std::filesystem::path& folder, const LoadOptions& options)
{
    ModelConfig config = ModelConfig::read(folder / "config.json");
    if (config.string("model_type") != "idefics3")
        config.fail("model_type", "\"" + config.string("model_type") + "\" is not an idefics3 model");
    WeightStore weights(folder);
    auto model = std::make_unique<Idefics3>(config, weights, options);
    weights.checkAllClaimed();
    return model;
}

}
