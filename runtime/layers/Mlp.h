#pragma once

#include "QuantizedLinear.h"

namespace velmio::runtime {

enum class Activation { Silu };

struct MlpOptions {
    const QuantizedLinear* gate;
    const QuantizedLinear* up;
    const QuantizedLinear* down;
    Activation activation = Activation::Silu;
};

// Gated MLP: down(act(gate(x)) ⊙ up(x)). x [rows, d] -> [rows, d].
Tensor mlp(ThreadPool& pool, const Tensor& x, const MlpOptions& options);

}
