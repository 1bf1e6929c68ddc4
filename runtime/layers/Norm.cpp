/*
 * Normalises each row of a matrix by its own statistics and returns a new tensor, leaving the
 * input as it was. Both functions split the rows over the pool; as no row depends on another, the
 * threads share nothing they write.
 */
#include "Norm.h"

#include "../Assert.h"
#include "../kernels/Kernels.h"

#include <cmath>

namespace velmio::runtime {

Tensor rmsNorm(ThreadPool& pool, const Tensor& x, const Tensor& weight, float eps)
{
    VELMIO_ASSERT(x.rank() == 2 && x.dtype() == DType::F32 && x.isContiguous());
    // A weight of the wrong width usually means a head norm applied before the heads were split.
    VELMIO_ASSERT(weight.rank() == 1 && weight.dim(0) == x.dim(1) && weight.dtype() == DType::F32);
    std::int64_t rows = x.dim(0);
    std::int64_t n = x.dim(1);
    Tensor y = Tensor::empty(DType::F32, x.shape());
    const float* input = x.data<float>();
    const float* w = weight.data<float>();
    float* output = y.data<float>();
    const KernelTable& kernel = kernels();
    pool.run([&](int thread, int threadCount) {
        auto [begin, end] = rowRange(rows, thread, threadCount);
        for (std::int64_t row = begin; row < end; ++row) {
            // eps is added inside the root, so a row of zeros gives zeros instead of a division by
            // zero. For the row {3, 4} the mean square is 12.5 and the factor about 0.283, giving
            // 0.85 and 1.13 before the weight.
            float meanSquare = kernel.sumSquares(input + row * n, n) / static_cast<float>(n);
            kernel.scaleByWeight(input + row * n, w, 1.0f / std::sqrt(meanSquare + eps), output + row * n, n);
        }
    });
    return y;
}

Tensor layerNorm(ThreadPool& pool, const Tensor& x, const Tensor& weight, const Tensor& bias, float eps)
{
    VELMIO_ASSERT(x.rank() == 2 && weight.dim(0) == x.dim(1) && bias.dim(0) == x.dim(1));
    std::int64_t n = x.dim(1);
    Tensor y = Tensor::empty(DType::F32, x.shape());
    const float* in = x.data<float>();
    const float* w = weight.data<float>();
    const float* b = bias.data<float>();
    float* out = y.data<float>();
    pool.run([&](int thread, int threadCount) {
        auto [begin, end] = rowRange(x.dim(0), thread, threadCount);
        for (std::int64_t row = begin; row < end; ++row) {
            const float* v = in + row * n;
            double sum = 0;
            for (std::int64_t i = 0; i < n; ++i)
                sum += v[i];
            double mean = sum / static_cast<double>(n);
            double squares = 0;
            for (std::int64_t i = 0; i < n; ++i)
                squares += (v[i] - mean) * (v[i] - mean);
            // Two passes are needed, as the deviations depend on the finished mean. For {1, 3} the
            // mean is 2 and the variance 1, so with a negligible eps the outputs are b[0] - w[0]
            // and b[1] + w[1].
            auto inverse = static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(n) + eps));
            auto m = static_cast<float>(mean);
            for (std::int64_t i = 0; i < n; ++i)
                out[row * n + i] = (v[i] - m) * inverse * w[i] + b[i];
        }
    });
    return y;
}

}
