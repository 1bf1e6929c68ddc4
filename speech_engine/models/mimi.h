#pragma once

#include "modules/conv.h"
#include "modules/layer_norm.h"
#include "modules/narrow_product.h"
#include "modules/rotary.h"
#include "ops/MatrixOps.h"
#include "ops/TensorError.h"
#include "ops/WeightLoader.h"

#include <optional>
#include <vector>

namespace velmio::speech_engine {

using runtime::Result;
using runtime::Tensor;
using runtime::ThreadPool;
using runtime::ops::WeightLoader;

struct MimiConfig {
    std::int64_t latent_dim = 32;
    std::int64_t hidden_size = 512;
    std::int64_t sample_rate = 24000;
    std::int64_t num_layers = 2;
    float frame_rate = 12.5f;
    // Rows of the decoder transformer's rotary table: the positions of one utterance.
    std::int64_t max_positions = 8192;
};

namespace mimi {

// The last kernel − stride input columns of a streamed causal convolution.
struct StreamingConv1dState {
    Tensor buffer;
    static StreamingConv1dState create(std::int64_t batch, std::int64_t channels, std::int64_t length);
};

// The last kernel − stride output columns of a streamed transposed convolution, bias taken off.
struct StreamingConvTr1dState {
    Tensor tail;
    static StreamingConvTr1dState create(std::int64_t batch, std::int64_t channels, std::int64_t length);
};

struct StreamingResBlockState {
    StreamingConv1dState conv1;
};

struct StreamingSEANetState {
    StreamingConv1dState init_conv;
    std::vector<StreamingConvTr1dState> convtr;
    std::vector<StreamingResBlockState> res_blocks;
    StreamingConv1dState final_conv;
};

// Causal convolution with stride 1: kernel − 1 zero columns before the input.
class Conv1d {
public:
    // weight [out, in, k] required; bias [out] optional (absent: none; misshapen: an error).
    static Conv1d load(std::int64_t in, std::int64_t out, std::int64_t kernel, const WeightLoader& weights,
        bool with_bias = true);
    // Each output through the epilogue, whose residual, if any, is `residual` [B, out, T].
    Tensor forward(ThreadPool& pool, const Tensor& x, const Epilogue& epilogue = {},
        const Tensor* residual = nullptr) const;
    Tensor forward_streaming(ThreadPool& pool, const Tensor& x, StreamingConv1dState& state,
        const Epilogue& epilogue = {}) const;
    std::int64_t kernel_size() const { return product_.taps(); }

private:
    // [B, in, L] -> [B, out, L − k + 1].
    Tensor apply(ThreadPool& pool, const Tensor& joined, Epilogue epilogue, const Tensor* residual) const;

    PackedProduct product_;
};

// The SEANet's upsampling: groups 1, a kernel of stride to twice the stride.
class ConvTranspose1d {
public:
    static ConvTranspose1d load(std::int64_t in, std::int64_t out, std::int64_t kernel, std::int64_t stride,
        const WeightLoader& weights);
    // Padding ⌊(k − s) / 2⌋ on both sides and output padding (k − s) mod 2.
    Tensor forward(ThreadPool& pool, const Tensor& x) const;
    // T·stride columns continuing the previous call's. Each input column in turn adds its
    // kernel columns to the carried tail, so the columns do not depend on how calls group them.
    // `activated`, when given, receives ELU of the output.
    Tensor forward_streaming(ThreadPool& pool, const Tensor& x, StreamingConvTr1dState& state,
        Tensor* activated = nullptr) const;

private:
    Tensor weight_;
    std::optional<Tensor> bias_;
    std::int64_t kernel_size_ = 1;
    std::int64_t stride_ = 1;
    PackedProduct product_;  // rows o·k + j over the input channels
};

// x + conv2(ELU(conv1(ELU(x)))).
class ResidualBlock {
public:
    static ResidualBlock load(std::int64_t dim, const WeightLoader& weights);
    Tensor forward(ThreadPool& pool, const Tensor& x) const;
    // The block over streamed columns, then `after` on each value; `activated`, when given,
    // holds ELU(x).
    Tensor forward_streaming(ThreadPool& pool, const Tensor& x, StreamingResBlockState& state,
        Activation after = Activation::none, const Tensor* activated = nullptr) const;

private:
    Conv1d conv1_;
    Conv1d conv2_;
};

struct SEANetStage {
    ConvTranspose1d convtr;
    std::optional<ResidualBlock> block;
};

class SEANetDecoder {
public:
    static SEANetDecoder load(const WeightLoader& weights);
    // [B, 512, T] -> [B, 1, samples].
    Tensor forward(ThreadPool& pool, const Tensor& x) const;
    Tensor forward_streaming(ThreadPool& pool, const Tensor& x, StreamingSEANetState& state) const;

private:
    Conv1d init_conv_;
    std::vector<SEANetStage> stages_;
    Conv1d final_conv_;
};

// The rotated keys and values of the positions decoded so far, per batch row: keys by
// feature rows [heads·head_dim, key_capacity + 16], values by head and position [heads,
// key_capacity, head_dim]; the room is doubled when full and kept when the cache is emptied.
struct AttentionCache {
    std::int64_t positions = 0;
    std::int64_t key_capacity = 0;
    std::vector<std::vector<float>> keys;
    std::vector<std::vector<float>> values;
};

class DecoderTransformerLayer {
public:
    static DecoderTransformerLayer load(std::int64_t width, const WeightLoader& weights);
    // x [batch, width, positions] (a column per position) -> the same shape. Without a
    // cache (offset 0) or with one (offset = cached positions, cache grown). A position
    // sees every position before it and the rest of its block of `block` positions, so a
    // call of several blocks equals one call per block.
    Tensor forward(ThreadPool& pool, const Tensor& x, const RotaryEmbedding& rope, AttentionCache* cache,
        std::int64_t block) const;

private:
    LayerNorm norm1_;
    LayerNorm norm2_;
    PackedProduct in_proj_;
    PackedProduct out_proj_;
    PackedProduct linear1_;
    PackedProduct linear2_;
    Tensor layer_scale_1_;
    Tensor layer_scale_2_;
    std::int64_t num_heads_ = 8;
    std::int64_t head_dim_ = 64;
};

class DecoderTransformer {
public:
    static DecoderTransformer load(const MimiConfig& config, const WeightLoader& weights);
    // [batch, positions, width] in and out. Every position sees every other one.
    Tensor forward(ThreadPool& pool, const Tensor& x) const;
    // Continues the caches, one frame of `block` positions after the other.
    Tensor forward_streaming(ThreadPool& pool, const Tensor& x, std::int64_t block);
    // The same over [batch, width, positions], a column per position.
    Tensor forward_columns(ThreadPool& pool, const Tensor& x) const;
    Tensor forward_streaming_columns(ThreadPool& pool, const Tensor& x, std::int64_t block);
    void clear_caches();

private:
    std::vector<DecoderTransformerLayer> layers_;
    std::vector<AttentionCache> caches_;
    RotaryEmbedding rope_;
};

}

struct StreamingMimiState {
    mimi::StreamingConvTr1dState upsample;
    mimi::StreamingSEANetState seanet;
};

// Latent frames [B, frames, 32] to samples [B, samples] at 24 kHz.
class MimiDecoder {
public:
    static Result<MimiDecoder> create(const MimiConfig& config, const WeightLoader& weights);

    // One pass: 1,920·T + 8 samples, trimmed symmetrically; writes statistics lines.
    Result<Tensor> forward(ThreadPool& pool, const Tensor& latents) const;
    // Frame by frame with the caller's state and the decoder's caches: 1,920 samples a frame.
    Result<Tensor> forward_streaming_stateful(ThreadPool& pool, const Tensor& latents, StreamingMimiState& state);
    // The transformer over the whole sequence, the convolutions streamed with a fresh state.
    Result<Tensor> forward_streaming(ThreadPool& pool, const Tensor& latents) const;
    // Frame by frame with a fresh state and emptied caches.
    Result<Tensor> forward_true_streaming(ThreadPool& pool, const Tensor& latents);
    // (audio, tail): the head of the audio cross-faded with the previous tail.
    Result<std::pair<Tensor, Tensor>> decode_streaming(ThreadPool& pool, const Tensor& latents, std::int64_t overlap,
        const std::optional<Tensor>& previous_tail) const;

    Result<StreamingMimiState> init_streaming_state(std::int64_t batch) const;
    Result<mimi::StreamingSEANetState> init_seanet_state(std::int64_t batch) const;
    void reset_decoder_cache();
    // "[Mimi] name: mean=…, std=…, range=[…, …]" on standard error.
    static Result<runtime::Done> log_tensor_stats(const std::string& name, const Tensor& tensor);

    const MimiConfig& config() const { return config_; }

private:
    Tensor project(ThreadPool& pool, const Tensor& latents) const;
    // The transformer with its caches and the streamed SEANet over upsampled columns [B, 512, 16·frames].
    Tensor decode_frames(ThreadPool& pool, const Tensor& upsampled, mimi::StreamingSEANetState& seanet);

    mimi::DecoderTransformer decoder_transformer_;
    mimi::SEANetDecoder seanet_;
    mimi::Conv1d output_proj_;
    StreamableConvTranspose1d upsample_;
    MimiConfig config_;
};

}
