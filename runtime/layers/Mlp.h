#pragma once

#include "QuantizedLinear.h"

namespace velmio::runtime {

enum class Activation { Silu };

struct MlpOptions {
    const QuantizedLinear* gateUp;  // gate and up projections stacked: [2 * inner, d]
    const QuantizedLinear* down;
    Activation activation = Activation::Silu;
};

// Gated MLP: down(act(gate(x)) ⊙ up(x)), gate and up computed in one product.
// x [rows, d] -> [rows, d].
Tensor mlp(ThreadPool& pool, const Tensor& x, const MlpOptions& options);

}
