#pragma once

#include "QuantizedLinear.h"

namespace velmio::runtime {

// Silu: x·σ(x). GeluTanh: 0.5·x·(1 + tanh(√(2/π)·(x + 0.044715·x³))).
enum class Activation { Silu, GeluTanh };

struct MlpOptions {
    const QuantizedLinear* gateUp;  // gate and up projections stacked: [2 * inner, d]
    const QuantizedLinear* down;
    Activation activation = Activation::Silu;
};

// Gated MLP: down(act(gate(x)) ⊙ up(x)), gate and up computed in one product.
// x [rows, d] -> [rows, d].
Tensor mlp(ThreadPool& pool, const Tensor& x, const MlpOptions& options);

}
