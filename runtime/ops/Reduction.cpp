/*
 * Folds F32 values along one axis. sum, mean and max pass a small column function to reduceAxis,
 * which converts the input, resolves the axis and walks the columns. softmaxLast and argmaxLast
 * work on the last axis only, where a row is contiguous, and so loop over rows directly.
 */
#include "Reduction.h"

#include "TensorOps.h"

#include <cmath>
#include <limits>

namespace velmio::runtime::ops {

namespace {

// tensor viewed as [outer, extent, inner] around `axis`; `reduce` folds one column.
template <class Reduce> Tensor reduceAxis(const Tensor& tensor, int axis, const char* operation, Reduce reduce)
{
    // Column addresses below assume row-major order, so strided or non-F32 input is converted
    // first.
    const Tensor source = contiguousF32(tensor);
    int resolved = resolveAxis(source, axis, operation);
    Shape shape = source.shape();
    auto r = static_cast<std::size_t>(resolved);
    std::int64_t extent = shape[r];
    std::int64_t outer = 1;
    std::int64_t inner = 1;
    for (std::size_t i = 0; i < r; ++i)
        outer *= shape[i];
    for (std::size_t i = r + 1; i < shape.size(); ++i)
        inner *= shape[i];
    shape[r] = 1;
    Tensor out = Tensor::empty(DType::F32, shape);
    const float* x = source.data<float>();
    float* target = out.data<float>();
    // Neighbours in a column lie `inner` elements apart. For shape [2, 3, 4] and axis 1, o = 1 and
    // i = 2 read elements 14, 18 and 22 and write element 6.
    for (std::int64_t o = 0; o < outer; ++o)
        for (std::int64_t i = 0; i < inner; ++i)
            target[o * inner + i] = reduce(x + o * extent * inner + i, extent, inner);
    return out;
}

}

namespace {

float columnSum(const float* x, std::int64_t n, std::int64_t stride)
{
    float total = 0.0f;
    for (std::int64_t i = 0; i < n; ++i)
        total += x[i * stride];
    return total;
}

}

Tensor sum(const Tensor& tensor, int axis)
{
    return reduceAxis(tensor, axis, "sum", columnSum);
}

Tensor mean(const Tensor& tensor, int axis)
{
    return reduceAxis(tensor, axis, "mean", [](const float* x, std::int64_t n, std::int64_t stride) {
        // An axis of length 0 gives 0 / 0, a NaN, whereas sum gives 0.
        return columnSum(x, n, stride) / static_cast<float>(n);
    });
}

Tensor max(const Tensor& tensor, int axis)
{
    return reduceAxis(tensor, axis, "max", [](const float* x, std::int64_t n, std::int64_t stride) {
        // The identity of max, and so the result for an axis of length 0.
        float best = -std::numeric_limits<float>::infinity();
        for (std::int64_t i = 0; i < n; ++i)
            best = std::max(best, x[i * stride]);
        return best;
    });
}

Tensor softmaxLast(const Tensor& tensor)
{
    const Tensor source = contiguousF32(tensor);
    if (source.rank() == 0)
        failTensor("softmax: a scalar has no last axis");
    Tensor out = Tensor::empty(DType::F32, source.shape());
    std::int64_t width = source.dim(-1);
    // A width of 0 must not reach the division.
    std::int64_t rows = width == 0 ? 0 : source.size() / width;
    const float* x = source.data<float>();
    float* y = out.data<float>();
    for (std::int64_t row = 0; row < rows; ++row) {
        const float* in = x + row * width;
        float* outRow = y + row * width;
        float maximum = -std::numeric_limits<float>::infinity();
        for (std::int64_t i = 0; i < width; ++i)
            maximum = std::max(maximum, in[i]);
        float total = 0.0f;
        for (std::int64_t i = 0; i < width; ++i) {
            // Subtracting the maximum keeps exp from overflowing: for [1000, 1001] the terms are
            // 0.368 and 1, giving 0.269 and 0.731. The largest finite entry adds exp(0) = 1, so
            // total cannot underflow to 0.
            outRow[i] = std::exp(in[i] - maximum);
            total += outRow[i];
        }
        for (std::int64_t i = 0; i < width; ++i)
            outRow[i] /= total;
    }
    return out;
}

Tensor argmaxLast(const Tensor& tensor)
{
    const Tensor source = contiguousF32(tensor);
    if (source.rank() == 0 || source.dim(-1) == 0)
        failTensor("argmax: no values on the last axis of shape " + shapeText(source.shape()));
    Shape shape = source.shape();
    std::int64_t width = shape.back();
    shape.pop_back();
    Tensor out = Tensor::empty(DType::I64, shape);
    std::int64_t rows = source.size() / width;
    const float* x = source.data<float>();
    auto* target = out.data<std::int64_t>();
    for (std::int64_t row = 0; row < rows; ++row) {
        const float* in = x + row * width;
        std::int64_t best = 0;
        // The strict comparison keeps the earlier index on ties: [2, 5, 5] gives 1.
        for (std::int64_t i = 1; i < width; ++i)
            if (in[i] > in[best])
                best = i;
        target[row] = best;
    }
    return out;
}

}
