/*
 * Rescales feature vectors to unit variance or unit root mean square, then applies learned
 * weights. LayerNorm::forward and layer_norm_no_affine share normalise_rows, while forward_columns
 * does the same arithmetic on input whose features lie along the middle axis, splitting the
 * columns over a thread pool. RMSNorm skips the mean. The methods work on an F32 copy and leave
 * the caller's tensor as it was.
 */
#include "layer_norm.h"

#include "ops/TensorOps.h"

#include <algorithm>
#include <cmath>

namespace velmio::speech_engine {

namespace {

using namespace runtime::ops;

// Normalises each row of the last axis in place.
void normalise_rows(Tensor& values, double eps, const float* weight, const float* bias)
{
    if (values.rank() == 0)
        runtime::failTensor("layer_norm: a scalar has no last axis");
    std::int64_t width = values.dim(-1);
    // A width of 0 would divide by zero here; it counts as no rows and the empty tensor passes
    // through.
    std::int64_t rows = width == 0 ? 0 : values.size() / width;
    float* data = values.data<float>();
    auto n = static_cast<float>(width);
    for (std::int64_t row = 0; row < rows; ++row) {
        float* x = data + row * width;
        float total = 0.0f;
        for (std::int64_t i = 0; i < width; ++i)
            total += x[i];
        float mean = total / n;
        float squares = 0.0f;
        for (std::int64_t i = 0; i < width; ++i)
            squares += (x[i] - mean) * (x[i] - mean);
        // eps keeps the divisor above zero for a constant row, whose values then become 0 before
        // weight and bias.
        float inverse = 1.0f / std::sqrt(squares / n + static_cast<float>(eps));
        for (std::int64_t i = 0; i < width; ++i) {
            // With eps negligible, a row [1, 3] has mean 2 and variance 1 and becomes [−1, 1].
            // Weight is applied before bias, and a null pointer skips that step.
            float y = (x[i] - mean) * inverse;
            if (weight)
                y *= weight[i];
            if (bias)
                y += bias[i];
            x[i] = y;
        }
    }
}

}

Result<LayerNorm> LayerNorm::create(std::int64_t width, const WeightLoader& weights, double eps)
{
    return new_with_bias(width, true, weights, eps);
}

Result<LayerNorm> LayerNorm::new_with_bias(std::int64_t width, bool with_bias, const WeightLoader& weights, double eps)
{
    return runtime::attempt([&] {
        LayerNorm norm;
        norm.weight_ = weights.get("weight", {width});
        // Without a bias the optional stays empty, which the forward methods turn into a null
        // pointer.
        if (with_bias)
            norm.bias_ = weights.get("bias", {width});
        norm.eps_ = eps;
        return norm;
    });
}

Result<Tensor> LayerNorm::forward(const Tensor& x) const
{
    return runtime::attempt([&] {
        // The rank is tested first because a scalar has no last axis. The width must match because
        // normalise_rows indexes weight and bias without checking their length.
        if (x.rank() == 0 || x.dim(-1) != weight_.dim(0))
            runtime::failTensor("layer_norm: input of shape " + shapeText(x.shape()) + " does not fit width "
                + std::to_string(weight_.dim(0)));
        Tensor y = copyF32(x);
        normalise_rows(y, eps_, weight_.data<float>(), bias_ ? bias_->data<float>() : nullptr);
        return y;
    });
}

Result<Tensor> LayerNorm::forward_columns(runtime::ThreadPool& pool, const Tensor& x) const
{
    return runtime::attempt([&] {
        std::int64_t width = weight_.dim(0);
        if (x.rank() != 3 || x.dim(1) != width)
            runtime::failTensor("layer_norm: input of shape " + shapeText(x.shape()) + " does not have "
                + std::to_string(width) + " features per column");
        Tensor y = copyF32(x);
        std::int64_t columns = x.dim(2);
        const float* weight = weight_.data<float>();
        const float* bias = bias_ ? bias_->data<float>() : nullptr;
        auto n = static_cast<float>(width);
        // Column blocks of 16 are independent: each thread normalises whole blocks.
        std::int64_t blocks = (columns + 15) / 16;
        pool.runChunks(x.dim(0) * blocks, 1, [&](std::int64_t begin, std::int64_t end) {
            float mean[16], inverse[16];
            for (std::int64_t item = begin; item < end; ++item) {
                // An item number encodes batch and block. For x of [2, 512, 40], item 5 is batch
                // 1, block 2: first is 32, count is 8 and data starts at 1 · 512 · 40 + 32 =
                // 20512.
                std::int64_t first = item % blocks * 16, count = std::min<std::int64_t>(16, columns - first);
                float* data = y.data<float>() + item / blocks * width * columns + first;
                // The arrays are reused for each item a thread handles, so the sums of the
                // previous block must be cleared.
                std::fill_n(mean, 16, 0.0f);
                // Features are the outer loop because neighbouring columns are adjacent in memory,
                // while the features of one column lie `columns` values apart.
                for (std::int64_t i = 0; i < width; ++i)
                    for (std::int64_t t = 0; t < count; ++t)
                        mean[t] += data[i * columns + t];
                for (std::int64_t t = 0; t < count; ++t)
                    mean[t] /= n;
                // This array first collects the squared deviations and is then overwritten with
                // the reciprocal roots.
                std::fill_n(inverse, 16, 0.0f);
                for (std::int64_t i = 0; i < width; ++i)
                    for (std::int64_t t = 0; t < count; ++t) {
                        float d = data[i * columns + t] - mean[t];
                        inverse[t] += d * d;
                    }
                for (std::int64_t t = 0; t < count; ++t)
                    inverse[t] = 1.0f / std::sqrt(inverse[t] / n + static_cast<float>(eps_));
                // Values are overwritten only now, since both passes above need the original ones.
                for (std::int64_t i = 0; i < width; ++i)
                    for (std::int64_t t = 0; t < count; ++t) {
                        float& v = data[i * columns + t];
                        v = (v - mean[t]) * inverse[t] * weight[i];
                        if (bias)
                            v += bias[i];
                    }
            }
        });
        return y;
    });
}

Result<Tensor> layer_norm_no_affine(const Tensor& x, double eps)
{
    return runtime::attempt([&] {
        Tensor y = copyF32(x);
        // There is no width to compare with, so the only shape refused is a scalar, inside
        // normalise_rows.
        normalise_rows(y, eps, nullptr, nullptr);
        return y;
    });
}

Result<RMSNorm> RMSNorm::create(std::int64_t width, const WeightLoader& weights, double eps)
{
    return runtime::attempt([&] {
        RMSNorm norm;
        norm.weight_ = weights.get("weight", {width});
        norm.eps_ = eps;
        return norm;
    });
}

Result<Tensor> RMSNorm::forward(const Tensor& x) const
{
    return runtime::attempt([&] {
        if (x.rank() == 0 || x.dim(-1) != weight_.dim(0))
            runtime::failTensor("rms_norm: input of shape " + shapeText(x.shape()) + " does not fit width "
                + std::to_string(weight_.dim(0)));
        Tensor y = copyF32(x);
        std::int64_t width = y.dim(-1);
        std::int64_t rows = width == 0 ? 0 : y.size() / width;
        float* data = y.data<float>();
        const float* weight = weight_.data<float>();
        for (std::int64_t row = 0; row < rows; ++row) {
            float* values = data + row * width;
            float squares = 0.0f;
            for (std::int64_t i = 0; i < width; ++i)
                squares += values[i] * values[i];
            // The mean is not removed, so this divides by the root mean square. With eps
            // negligible, [3, 4] has a mean square of 12.5 and becomes about [0.849, 1.131] before
            // the weight.
            float inverse = 1.0f / std::sqrt(squares / static_cast<float>(width) + static_cast<float>(eps_));
            for (std::int64_t i = 0; i < width; ++i)
                values[i] = values[i] * inverse * weight[i];
        }
        // Converts back to the caller's element type, whereas the LayerNorm methods return their
        // F32 copy.
        return toDType(y, x.dtype());
    });
}

}
