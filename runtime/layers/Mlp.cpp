#include "Mlp.h"

#include "../Assert.h"

#include <cmath>

namespace velmio::runtime {

float geluTanh(float x)
{
    constexpr float root2OverPi = 0.7978845608028654f;
    return 0.5f * x * (1.0f + std::tanh(root2OverPi * (x + 0.044715f * x * x * x)));
}

Tensor mlp(ThreadPool& pool, const Tensor& x, const MlpOptions& options)
{
    VELMIO_ASSERT(options.gateUp && options.down);
    std::int64_t inner = options.down->inFeatures();
    VELMIO_ASSERT(options.gateUp->outFeatures() == 2 * inner);
    Tensor gateUp = options.gateUp->forward(pool, x);  // [rows, gate | up]
    std::int64_t rows = x.dim(0);
    Tensor hidden = Tensor::empty(DType::F32, {rows, inner});
    const float* both = gateUp.data<float>();
    float* h = hidden.data<float>();
    pool.run([&](int thread, int threadCount) {
        auto [begin, end] = rowRange(rows * inner, thread, threadCount);
        for (std::int64_t index = begin; index < end; ++index) {
            std::int64_t row = index / inner;
            float gate = both[index + row * inner];
            float up = both[index + (row + 1) * inner];
            switch (options.activation) {
            case Activation::Silu:
                h[index] = gate / (1.0f + std::exp(-gate)) * up;
                break;
            case Activation::GeluTanh:
                h[index] = geluTanh(gate) * up;
                break;
            }
        }
    });
    return options.down->forward(pool, hidden);
}

}
