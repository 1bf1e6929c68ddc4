#pragma once

#include "ThreadPool.h"
#include "ops/TensorError.h"
#include "ops/WeightLoader.h"

#include <optional>

namespace velmio::speech_engine {

using runtime::Result;
using runtime::Tensor;
using runtime::ops::WeightLoader;

// Layer normalisation over the last axis: (x − mean) ÷ √(population variance + eps),
// then × weight (+ bias).
class LayerNorm {
public:
    // Weight and bias both required.
    static Result<LayerNorm> create(std::int64_t width, const WeightLoader& weights, double eps);
    // The bias is read only when `with_bias` is set.
    static Result<LayerNorm> new_with_bias(std::int64_t width, bool with_bias, const WeightLoader& weights, double eps);

    Result<Tensor> forward(const Tensor& x) const;
    // x [batch, width, columns]: each column normalised over its width features, with the
    // same sums as forward() over the rows of the transposed input; the pool shares the columns.
    Result<Tensor> forward_columns(runtime::ThreadPool& pool, const Tensor& x) const;
    bool has_bias() const { return bias_.has_value(); }

private:
    Tensor weight_;
    std::optional<Tensor> bias_;
    double eps_ = 1e-5;
};

// Layer normalisation without weight or bias.
Result<Tensor> layer_norm_no_affine(const Tensor& x, double eps);

// x ÷ √(mean(x²) + eps) × weight, computed in 32-bit floats and returned in x's element type.
class RMSNorm {
public:
    static Result<RMSNorm> create(std::int64_t width, const WeightLoader& weights, double eps);
    Result<Tensor> forward(const Tensor& x) const;

private:
    Tensor weight_;
    double eps_ = 1e-6;
};

}
