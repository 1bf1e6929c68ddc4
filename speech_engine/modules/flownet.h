#pragma once

#include "layer_norm.h"
#include "ops/MatrixOps.h"
#include "ops/TensorError.h"
#include "ops/WeightLoader.h"

#include <atomic>
#include <vector>

namespace velmio::speech_engine {

using runtime::Result;
using runtime::Tensor;
using runtime::ThreadPool;
using runtime::ops::Linear;
using runtime::ops::WeightLoader;

struct FlowNetConfig {
    std::int64_t width = 512;
    std::int64_t cond_dim = 1024;
    std::int64_t in_channels = 32;
    std::int64_t num_res_blocks = 6;
    std::int64_t freq_dim = 256;  // carried; the time features are always 128 cosines and 128 sines
};

// Calls of FlowNet::generate and of FinalLayer::forward in this process; never reset.
extern std::atomic<std::uint64_t> FLOWNET_STEP;
extern std::atomic<std::uint64_t> DIAG_COUNT;

// Sinusoidal features of a time value through two linear maps and a gain-only normalisation.
class TimeEmbedding {
public:
    static constexpr std::int64_t frequencies = 128;
    static Result<TimeEmbedding> create(std::int64_t width, const WeightLoader& weights);
    // t (B values) -> B × width.
    Result<Tensor> forward(ThreadPool& pool, const Tensor& t) const;

private:
    Tensor freqs_;
    Linear mlp0_;
    Linear mlp2_;
    Tensor alpha_;
};

// x + gate · MLP(LayerNorm(x) · (1 + scale) + shift), modulated by the condition.
class ResBlock {
public:
    static Result<ResBlock> create(std::int64_t width, const WeightLoader& weights);
    Result<Tensor> forward(ThreadPool& pool, const Tensor& x, const Tensor& c) const;

private:
    LayerNorm in_ln_;
    Linear mlp0_;
    Linear mlp2_;
    Linear adaLN_modulation_;
};

class FinalLayer {
public:
    static Result<FinalLayer> create(std::int64_t width, std::int64_t out, const WeightLoader& weights);
    Result<Tensor> forward(ThreadPool& pool, const Tensor& x, const Tensor& c) const;

private:
    Linear adaLN_modulation_;
    Linear linear_;
};

// The flow-matching head: from noise of variance `temperature`, N Euler steps of a
// velocity field conditioned on the transformer's hidden state.
class FlowNet {
public:
    static Result<FlowNet> create(const FlowNetConfig& config, const WeightLoader& weights);
    // cond B × T × cond_dim -> B × T × in_channels.
    Result<Tensor> generate(ThreadPool& pool, const Tensor& cond, std::size_t steps, float temperature) const;

private:
    Linear cond_embed_;
    Linear input_proj_;
    std::vector<TimeEmbedding> time_embed_;
    std::vector<ResBlock> res_blocks_;
    FinalLayer final_layer_;
    FlowNetConfig config_;
};

}
