/*
 * Scales each row of scores and turns it into probabilities in place, with rows divided among the
 * threads. Leading axes are flattened, so [2, 3, n] is handled as 6 rows; n must not be 0.
 */
#include "Softmax.h"

#include "../kernels/Kernels.h"

namespace velmio::runtime {

void softmaxScaledInPlace(ThreadPool& pool, Tensor& scores, float scale)
{
    std::int64_t n = scores.dim(-1);
    std::int64_t rows = scores.size() / n;
    float* values = scores.data<float>();
    const KernelTable& kernel = kernels();
    pool.run([&](int thread, int threadCount) {
        auto [begin, end] = rowRange(rows, thread, threadCount);
        for (std::int64_t row = begin; row < end; ++row) {
            float* v = values + row * n;
            for (std::int64_t i = 0; i < n; ++i)
                v[i] *= scale;
            kernel.softmaxPrefix(v, n, n);
        }
    });
}

}
