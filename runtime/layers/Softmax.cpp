#include "Softmax.h"

#include <algorithm>
#include <cmath>

namespace velmio::runtime {

void softmaxScaledInPlace(ThreadPool& pool, Tensor& scores, float scale)
{
    std::int64_t n = scores.dim(-1);
    std::int64_t rows = scores.size() / n;
    float* values = scores.data<float>();
    pool.run([&](int thread, int threadCount) {
        auto [begin, end] = rowRange(rows, thread, threadCount);
        for (std::int64_t row = begin; row < end; ++row) {
            float* v = values + row * n;
            float largest = v[0];
            for (std::int64_t i = 1; i < n; ++i)
                largest = std::max(largest, v[i]);
            float total = 0;
            for (std::int64_t i = 0; i < n; ++i) {
                v[i] = std::exp((v[i] - largest) * scale);
                total += v[i];
            }
            float inverse = 1.0f / total;
            for (std::int64_t i = 0; i < n; ++i)
                v[i] *= inverse;
        }
    });
}

}
