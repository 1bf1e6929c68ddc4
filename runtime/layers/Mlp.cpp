/*
 * Runs a gated feed-forward layer in three steps: one product yields gate and up side by side, the
 * pool's threads combine them row by row into a hidden tensor, and the down projection maps that
 * back.
 */
#include "Mlp.h"

#include "../Assert.h"
#include "../kernels/Kernels.h"

namespace velmio::runtime {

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
    const KernelTable& kernel = kernels();
    pool.run([&](int thread, int threadCount) {
        auto [begin, end] = rowRange(rows, thread, threadCount);
        for (std::int64_t row = begin; row < end; ++row) {
            // With inner = 4, row 1 has its gate at floats 8 to 11 and its up half at 12 to 15.
            const float* gate = both + row * 2 * inner;
            const float* up = gate + inner;
            float* out = h + row * inner;
            switch (options.activation) {
            case Activation::Silu:
                kernel.siluGate(gate, up, out, inner);
                break;
            case Activation::GeluTanh:
                // This kernel applies just the activation, so the product with up follows
                // separately, whereas siluGate takes both halves.
                kernel.geluTanh(gate, out, inner);
                for (std::int64_t j = 0; j < inner; ++j)
                    out[j] *= up[j];
                break;
            }
        }
    });
    return options.down->forward(pool, hidden);
}

}
