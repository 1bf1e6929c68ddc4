#include "mimi.h"

#include "diagnostics.h"
#include "modules/linear.h"
#include "ops/Convolution.h"
#include "ops/Elementwise.h"
#include "ops/Reduction.h"
#include "ops/TensorOps.h"

namespace velmio::speech_engine {

using namespace runtime::ops;

namespace mimi {

namespace {

struct StageShape {
    std::int64_t in, out, kernel, stride;
    const char* convtr;
    const char* block;
};

// The SEANet's upsampling stages: transposed convolution and residual block scopes.
constexpr StageShape stage_shapes[] = {
    {512, 256, 12, 6, "model.2.convtr", "model.3.block"},
    {256, 128, 10, 5, "model.5.convtr", "model.6.block"},
    {128, 64, 8, 4, "model.8.convtr", "model.9.block"},
};

Tensor elu1(const Tensor& x)
{
    return elu(x, 1.0f);
}

std::optional<Tensor> optional_bias(const WeightLoader& weights, std::int64_t out, bool with_bias)
{
    return with_bias ? weights.getOptional("bias", {out}) : std::nullopt;
}

}

StreamingConv1dState StreamingConv1dState::create(std::int64_t batch, std::int64_t channels, std::int64_t length)
{
    return {Tensor::zeros(runtime::DType::F32, {batch, channels, length})};
}

StreamingConvTr1dState StreamingConvTr1dState::create(std::int64_t batch, std::int64_t channels, std::int64_t length)
{
    return {Tensor::zeros(runtime::DType::F32, {batch, channels, length})};
}

Conv1d Conv1d::load(std::int64_t in, std::int64_t out, std::int64_t kernel, const WeightLoader& weights, bool with_bias)
{
    Conv1d conv;
    conv.weight_ = weights.get("weight", {out, in, kernel});
    conv.bias_ = optional_bias(weights, out, with_bias);
    conv.kernel_size_ = kernel;
    return conv;
}

Tensor Conv1d::forward(ThreadPool& pool, const Tensor& x) const
{
    Tensor padded = kernel_size_ == stride_ ? x : cat({Tensor::zeros(runtime::DType::F32,
        {x.dim(0), x.dim(1), kernel_size_ - stride_}), contiguousF32(x)}, 2);
    return conv1d(pool, padded, weight_, bias_, {.stride = stride_});
}

Tensor Conv1d::forward_streaming(ThreadPool& pool, const Tensor& x, StreamingConv1dState& state) const
{
    Tensor joined = cat({state.buffer, contiguousF32(x)}, 2);
    Tensor y = conv1d(pool, joined, weight_, bias_, {.stride = stride_});
    std::int64_t keep = kernel_size_ - stride_;
    if (joined.dim(2) >= keep)
        state.buffer = narrow(joined, 2, joined.dim(2) - keep, keep);
    return y;
}

ConvTranspose1d ConvTranspose1d::load(std::int64_t in, std::int64_t out, std::int64_t kernel, std::int64_t stride,
    std::int64_t groups, const WeightLoader& weights, bool with_bias)
{
    ConvTranspose1d conv;
    conv.weight_ = weights.get("weight", {in, out / groups, kernel});
    conv.bias_ = optional_bias(weights, out, with_bias);
    conv.kernel_size_ = kernel;
    conv.stride_ = stride;
    conv.groups_ = groups;
    return conv;
}

Tensor ConvTranspose1d::forward(ThreadPool& pool, const Tensor& x) const
{
    std::int64_t overlap = kernel_size_ - stride_;
    return convTranspose1d(pool, x, weight_, bias_,
        {.padding = overlap / 2, .outputPadding = overlap % 2, .stride = stride_, .groups = groups_});
}

Tensor ConvTranspose1d::forward_streaming(ThreadPool& pool, const Tensor& x, StreamingConvTr1dState& state) const
{
    Tensor y = convTranspose1d(pool, x, weight_, bias_, {.stride = stride_, .groups = groups_});
    std::int64_t length = y.dim(2);
    std::int64_t overlap = kernel_size_ - stride_;
    Tensor head = add(narrow(y, 2, 0, overlap), state.tail);
    Tensor out = 2 * overlap < length ? cat({head, narrow(y, 2, overlap, length - 2 * overlap)}, 2)
                                      : narrow(head, 2, 0, std::max<std::int64_t>(length - overlap, 0));
    Tensor tail = narrow(y, 2, length - overlap, overlap);
    state.tail = bias_ ? sub(tail, reshape(*bias_, {1, -1, 1})) : tail;
    return out;
}

ResidualBlock ResidualBlock::load(std::int64_t dim, const WeightLoader& weights)
{
    ResidualBlock block;
    block.conv1_ = Conv1d::load(dim, dim / 2, 3, weights.pushPrefix("1.conv"));
    block.conv2_ = Conv1d::load(dim / 2, dim, 1, weights.pushPrefix("3.conv"));
    return block;
}

Tensor ResidualBlock::forward(ThreadPool& pool, const Tensor& x) const
{
    return add(x, conv2_.forward(pool, elu1(conv1_.forward(pool, elu1(x)))));
}

Tensor ResidualBlock::forward_streaming(ThreadPool& pool, const Tensor& x, StreamingResBlockState& state) const
{
    return add(x, conv2_.forward(pool, elu1(conv1_.forward_streaming(pool, elu1(x), state.conv1))));
}

SEANetDecoder SEANetDecoder::load(const WeightLoader& weights)
{
    SEANetDecoder decoder;
    decoder.init_conv_ = Conv1d::load(512, 512, 7, weights.pushPrefix("model.0.conv"));
    for (const StageShape& stage : stage_shapes)
        decoder.stages_.push_back({ConvTranspose1d::load(stage.in, stage.out, stage.kernel, stage.stride, 1,
                                       weights.pushPrefix(stage.convtr)),
            ResidualBlock::load(stage.out, weights.pushPrefix(stage.block))});
    decoder.final_conv_ = Conv1d::load(64, 1, 3, weights.pushPrefix("model.11.conv"));
    return decoder;
}

Tensor SEANetDecoder::forward(ThreadPool& pool, const Tensor& input) const
{
    Tensor x = elu1(init_conv_.forward(pool, input));
    for (const SEANetStage& stage : stages_) {
        x = stage.convtr.forward(pool, x);
        if (stage.block)
            x = stage.block->forward(pool, x);
        x = elu1(x);
    }
    return final_conv_.forward(pool, x);
}

Tensor SEANetDecoder::forward_streaming(ThreadPool& pool, const Tensor& input, StreamingSEANetState& state) const
{
    if (state.convtr.size() != stages_.size() || state.res_blocks.size() != stages_.size())
        runtime::failTensor("Mimi: a SEANet state of " + std::to_string(state.convtr.size()) + " stages");
    Tensor x = elu1(init_conv_.forward_streaming(pool, input, state.init_conv));
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        x = stages_[i].convtr.forward_streaming(pool, x, state.convtr[i]);
        if (stages_[i].block)
            x = stages_[i].block->forward_streaming(pool, x, state.res_blocks[i]);
        x = elu1(x);
    }
    return final_conv_.forward_streaming(pool, x, state.final_conv);
}

DecoderTransformerLayer DecoderTransformerLayer::load(std::int64_t width, const WeightLoader& weights)
{
    DecoderTransformerLayer layer;
    layer.norm1_ = LayerNorm::create(width, weights.pushPrefix("norm1"), 1e-5).value();
    layer.norm2_ = LayerNorm::create(width, weights.pushPrefix("norm2"), 1e-5).value();
    layer.in_proj_ = load_linear(weights.pushPrefix("self_attn.in_proj"), width, 3 * width, false);
    layer.out_proj_ = load_linear(weights.pushPrefix("self_attn.out_proj"), width, width, false);
    layer.linear1_ = load_linear(weights.pushPrefix("linear1"), width, 4 * width, false);
    layer.linear2_ = load_linear(weights.pushPrefix("linear2"), 4 * width, width, false);
    layer.layer_scale_1_ = weights.get("layer_scale_1.scale", {width});
    layer.layer_scale_2_ = weights.get("layer_scale_2.scale", {width});
    layer.num_heads_ = 8;
    layer.head_dim_ = width / 8;
    return layer;
}

Tensor DecoderTransformerLayer::forward(ThreadPool& pool, const Tensor& x, const RotaryEmbedding& rope, bool use_cache)
{
    if (x.rank() != 3)
        runtime::failTensor("Mimi: transformer input of shape " + shapeText(x.shape()) + " is not [batch, positions, width]");
    std::int64_t batch = x.dim(0), count = x.dim(1), width = x.dim(2);
    Tensor qkv = in_proj_.forward(pool, norm1_.forward(x).value());
    auto heads = [&](std::int64_t part) {
        return reshape(narrow(qkv, 2, part * width, width), {batch, count, num_heads_, head_dim_});
    };
    std::int64_t offset = use_cache && k_cache_ ? k_cache_->dim(2) : 0;
    auto [q, k] = rope.forward(heads(0), heads(1), offset).value();
    Tensor queries = transpose(q, 1, 2);
    Tensor keys = transpose(k, 1, 2);
    Tensor values = transpose(heads(2), 1, 2);
    if (use_cache) {
        if (k_cache_ && v_cache_) {
            keys = cat({*k_cache_, keys}, 2);
            values = cat({*v_cache_, values}, 2);
        }
        k_cache_ = keys;
        v_cache_ = values;
    }
    Tensor weights = softmaxLast(divScalar(matmulTransposed(pool, queries, keys), std::sqrt(static_cast<double>(head_dim_))));
    Tensor attended = reshape(transpose(matmul(pool, weights, values), 1, 2), {batch, count, width});
    Tensor x1 = add(x, mul(out_proj_.forward(pool, attended), layer_scale_1_));
    Tensor m = linear2_.forward(pool, gelu(linear1_.forward(pool, norm2_.forward(x1).value())));
    return add(x1, mul(m, layer_scale_2_));
}

void DecoderTransformerLayer::clear_cache()
{
    k_cache_.reset();
    v_cache_.reset();
}

DecoderTransformer DecoderTransformer::load(const MimiConfig& config, const WeightLoader& weights)
{
    DecoderTransformer transformer;
    transformer.rope_ = RotaryEmbedding::create(config.hidden_size / 8, config.max_positions, 10000.0f).value();
    for (std::int64_t i = 0; i < config.num_layers; ++i)
        transformer.layers_.push_back(DecoderTransformerLayer::load(config.hidden_size,
            weights.pushPrefix("decoder_transformer").pushPrefix("transformer.layers." + std::to_string(i))));
    return transformer;
}

Tensor DecoderTransformer::forward(ThreadPool& pool, const Tensor& input)
{
    Tensor x = input;
    for (DecoderTransformerLayer& layer : layers_)
        x = layer.forward(pool, x, rope_, false);
    return x;
}

Tensor DecoderTransformer::forward_streaming(ThreadPool& pool, const Tensor& input)
{
    Tensor x = input;
    for (DecoderTransformerLayer& layer : layers_)
        x = layer.forward(pool, x, rope_, true);
    return x;
}

void DecoderTransformer::clear_caches()
{
    for (DecoderTransformerLayer& layer : layers_)
        layer.clear_cache();
}

}

namespace {

void check_latents(const Tensor& latents, std::int64_t latent_dim)
{
    if (latents.rank() != 3 || latents.dim(2) != latent_dim)
        runtime::failTensor("Mimi: latents of shape " + shapeText(latents.shape()) + " are not [batch, frames, "
            + std::to_string(latent_dim) + "]");
}

float largest(const Tensor& tensor)
{
    return summarise(tensor).max;
}

}

Result<MimiDecoder> MimiDecoder::create(const MimiConfig& config, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        MimiDecoder decoder;
        decoder.config_ = config;
        decoder.output_proj_ = mimi::Conv1d::load(config.latent_dim, config.hidden_size, 1,
            weights.pushPrefix("quantizer.output_proj"), false);
        decoder.decoder_transformer_ = mimi::DecoderTransformer::load(config, weights);
        decoder.upsample_ = mimi::ConvTranspose1d::load(config.hidden_size, config.hidden_size, 32, 16,
            config.hidden_size, weights.pushPrefix("upsample.convtr.convtr"), false);
        decoder.seanet_ = mimi::SEANetDecoder::load(weights.pushPrefix("decoder"));
        return decoder;
    });
}

Result<runtime::Done> MimiDecoder::log_tensor_stats(const std::string& name, const Tensor& tensor)
{
    return runtime::attempt([&] {
        Summary s = summarise(tensor);
        trace("[Mimi] " + name + ": mean=" + fixed(s.mean, 4) + ", std=" + fixed(s.std, 4) + ", range="
            + range_text(s.min, s.max, 4));
        return runtime::Done{};
    });
}

Tensor MimiDecoder::project(ThreadPool& pool, const Tensor& latents) const
{
    check_latents(latents, config_.latent_dim);
    if (latents.dim(1) == 0)
        return Tensor::zeros(runtime::DType::F32, {latents.dim(0), config_.hidden_size, 0});
    return output_proj_.forward(pool, transpose(latents, 1, 2));
}

Result<Tensor> MimiDecoder::forward(ThreadPool& pool, const Tensor& latents) const
{
    return runtime::attempt([&] {
        check_latents(latents, config_.latent_dim);
        Tensor x = transpose(latents, 1, 2);
        trace("[Mimi] after input transpose: " + dims_text(x.shape()));
        x = output_proj_.forward(pool, x);
        log_tensor_stats("output_proj", x).value();
        x = upsample_.forward(pool, x);
        log_tensor_stats("upsample", x).value();
        trace("[Mimi] post-upsample shape: " + dims_text(x.shape()));
        // The whole-sequence transformer keeps no state; a copy serves this const pass.
        mimi::DecoderTransformer transformer = decoder_transformer_;
        x = transformer.forward(pool, transpose(x, 1, 2));
        log_tensor_stats("decoder_transformer", x).value();
        x = transpose(x, 1, 2);
        trace("[Mimi] pre-seanet shape: " + dims_text(x.shape()));
        x = seanet_.forward(pool, x);
        log_tensor_stats("seanet_output", x).value();
        return squeeze(x, 1);
    });
}

Result<mimi::StreamingSEANetState> MimiDecoder::init_seanet_state(std::int64_t batch) const
{
    return runtime::attempt([&] {
        mimi::StreamingSEANetState state;
        state.init_conv = mimi::StreamingConv1dState::create(batch, 512, 6);
        state.convtr = {mimi::StreamingConvTr1dState::create(batch, 256, 6),
            mimi::StreamingConvTr1dState::create(batch, 128, 5), mimi::StreamingConvTr1dState::create(batch, 64, 4)};
        state.res_blocks = {{mimi::StreamingConv1dState::create(batch, 256, 2)},
            {mimi::StreamingConv1dState::create(batch, 128, 2)}, {mimi::StreamingConv1dState::create(batch, 64, 2)}};
        state.final_conv = mimi::StreamingConv1dState::create(batch, 64, 2);
        return state;
    });
}

Result<StreamingMimiState> MimiDecoder::init_streaming_state(std::int64_t batch) const
{
    return runtime::attempt([&] {
        StreamingMimiState state;
        state.upsample = mimi::StreamingConvTr1dState::create(batch, config_.hidden_size, 32 - 16);
        state.seanet = init_seanet_state(batch).value();
        return state;
    });
}

void MimiDecoder::reset_decoder_cache()
{
    decoder_transformer_.clear_caches();
}

Tensor MimiDecoder::decode_frames(ThreadPool& pool, const Tensor& latents, mimi::StreamingConvTr1dState& upsample,
    mimi::StreamingSEANetState& seanet)
{
    check_latents(latents, config_.latent_dim);
    std::vector<Tensor> pieces;
    for (std::int64_t frame = 0; frame < latents.dim(1); ++frame) {
        // Each frame alone, so that the samples do not depend on how frames are grouped into calls.
        Tensor column = project(pool, narrow(latents, 1, frame, 1));
        Tensor u = upsample_.forward_streaming(pool, column, upsample);
        if (u.dim(2) == 0)
            continue;
        Tensor h = transpose(decoder_transformer_.forward_streaming(pool, transpose(u, 1, 2)), 1, 2);
        Tensor audio = seanet_.forward_streaming(pool, h, seanet);
        if (audio.dim(2) > 0)
            pieces.push_back(audio);
    }
    return pieces.empty() ? Tensor::zeros(runtime::DType::F32, {latents.dim(0), 1, 0}) : cat(pieces, 2);
}

Result<Tensor> MimiDecoder::forward_streaming_stateful(ThreadPool& pool, const Tensor& latents,
    StreamingMimiState& state)
{
    return runtime::attempt([&] { return squeeze(decode_frames(pool, latents, state.upsample, state.seanet), 1); });
}

Result<Tensor> MimiDecoder::forward_streaming(ThreadPool& pool, const Tensor& latents) const
{
    return runtime::attempt([&] {
        check_latents(latents, config_.latent_dim);
        std::int64_t batch = latents.dim(0), frames = latents.dim(1);
        trace("[Mimi-Stream] Processing " + std::to_string(frames) + " latent frames");
        Tensor x = project(pool, latents);
        trace("[Mimi-Stream] After output_proj: " + dims_text(x.shape()));
        auto upsample_state = mimi::StreamingConvTr1dState::create(batch, config_.hidden_size, 32 - 16);
        std::vector<Tensor> columns;
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            Tensor u = upsample_.forward_streaming(pool, narrow(x, 2, frame, 1), upsample_state);
            if (u.dim(2) > 0)
                columns.push_back(u);
        }
        if (columns.empty())
            runtime::failTensor("No upsampled frames produced");
        mimi::DecoderTransformer transformer = decoder_transformer_;
        Tensor h = transpose(transformer.forward(pool, transpose(cat(columns, 2), 1, 2)), 1, 2);
        mimi::StreamingSEANetState seanet = init_seanet_state(batch).value();
        std::vector<Tensor> pieces;
        std::int64_t total = h.dim(2);
        for (std::int64_t start = 0; start < total; start += 16) {
            Tensor audio = seanet_.forward_streaming(pool, narrow(h, 2, start, std::min<std::int64_t>(16, total - start)),
                seanet);
            if (audio.dim(2) > 0)
                pieces.push_back(audio);
        }
        Tensor audio = pieces.empty() ? Tensor::zeros(runtime::DType::F32, {batch, 1, 0}) : cat(pieces, 2);
        trace("[Mimi-Stream] Final audio shape " + dims_text(audio.shape()) + ", max=" + fixed(largest(audio), 4));
        return squeeze(audio, 1);
    });
}

Result<Tensor> MimiDecoder::forward_true_streaming(ThreadPool& pool, const Tensor& latents)
{
    return runtime::attempt([&] {
        check_latents(latents, config_.latent_dim);
        std::int64_t batch = latents.dim(0);
        trace("[Mimi-TrueStream] Processing " + std::to_string(latents.dim(1)) + " latent frames");
        trace("[Mimi-TrueStream] After output_proj: " + dims_text(project(pool, latents).shape()));
        reset_decoder_cache();
        auto upsample_state = mimi::StreamingConvTr1dState::create(batch, config_.hidden_size, 32 - 16);
        mimi::StreamingSEANetState seanet = init_seanet_state(batch).value();
        Tensor audio = decode_frames(pool, latents, upsample_state, seanet);
        trace("[Mimi-TrueStream] Final audio shape " + dims_text(audio.shape()) + ", max=" + fixed(largest(audio), 4));
        return squeeze(audio, 1);
    });
}

Result<std::pair<Tensor, Tensor>> MimiDecoder::decode_streaming(ThreadPool& pool, const Tensor& latents,
    std::int64_t overlap, const std::optional<Tensor>& previous_tail) const
{
    return runtime::attempt([&] {
        Tensor audio = forward(pool, latents).value();
        std::int64_t length = audio.dim(1);
        Tensor result = audio;
        if (previous_tail) {
            std::int64_t count = std::min({previous_tail->dim(0), overlap, length});
            if (count > 0) {
                std::vector<float> old_tail = toFloats(narrow(*previous_tail, 0, previous_tail->dim(0) - count, count));
                std::vector<float> samples = toFloats(audio);
                for (std::int64_t i = 0; i < count; ++i) {
                    float fade_in = static_cast<float>(i) / static_cast<float>(count);
                    float fade_out = 1.0f - fade_in;
                    auto at = static_cast<std::size_t>(i);
                    samples[at] = old_tail[at] * fade_out + samples[at] * fade_in;
                }
                result = fromFloats(samples, audio.shape());
            }
        }
        std::int64_t kept = std::min(overlap, length);
        Tensor tail = squeeze(narrow(audio, 1, length - kept, kept), 0);
        return std::pair(result, tail);
    });
}

}
