#pragma once

#include "ops/MatrixOps.h"
#include "ops/TensorError.h"
#include "ops/WeightLoader.h"

#include <vector>

namespace velmio::speech_engine {

using runtime::Result;
using runtime::Tensor;
using runtime::ThreadPool;
using runtime::ops::Linear;
using runtime::ops::WeightLoader;

// linear2(GELU(linear1(x))), both maps without bias.
class SimpleMLP {
public:
    static Result<SimpleMLP> create(std::int64_t width, std::int64_t hidden, const WeightLoader& weights);
    Result<Tensor> forward(ThreadPool& pool, const Tensor& x) const;

private:
    Linear linear1_;
    Linear linear2_;
};

// Holds an up and a down projection with bias; no forward of its own.
class MLP {
public:
    static Result<MLP> create(std::int64_t width, std::int64_t hidden, const WeightLoader& weights);
    const Linear& up_proj() const { return up_proj_; }
    const Linear& down_proj() const { return down_proj_; }

private:
    Linear up_proj_;
    Linear down_proj_;
};

// down_proj(SiLU(gate_proj(x)) × up_proj(x)).
class GatedMLP {
public:
    static Result<GatedMLP> create(std::int64_t width, std::int64_t hidden, const WeightLoader& weights);
    Result<Tensor> forward(ThreadPool& pool, const Tensor& x) const;

private:
    Linear gate_proj_;
    Linear up_proj_;
    Linear down_proj_;
};

// Layers "layer_0" … with GELU between them, sampled by repeated arg-max of a softmax.
class MLPSampler {
public:
    static Result<MLPSampler> create(std::int64_t in, std::int64_t hidden, std::int64_t out, std::size_t layers,
        const WeightLoader& weights);
    // Stores the count clamped to 1 … 4 (0 becomes 1).
    void set_num_steps(std::size_t count);
    std::size_t num_steps() const { return num_steps_; }
    std::size_t layer_count() const { return layers_.size(); }
    const Linear& layer(std::size_t index) const { return layers_.at(index); }

    Result<Tensor> forward(ThreadPool& pool, const Tensor& x) const;
    Result<Tensor> sample(ThreadPool& pool, const Tensor& x, float temperature) const;

private:
    std::vector<Linear> layers_;
    std::size_t num_steps_ = 2;
};

}
