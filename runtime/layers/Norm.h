#pragma once

#include "../Tensor.h"
#include "../ThreadPool.h"

namespace velmio::runtime {

// RMSNorm over the last axis: y = x / sqrt(mean(x²) + eps) · weight.
// x [rows, n] F32, weight [n] F32.
Tensor rmsNorm(ThreadPool& pool, const Tensor& x, const Tensor& weight, float eps);

// LayerNorm over the last axis with the biased variance: (x − μ) ÷ √(σ² + ε) · w + b, the
// moments summed in double. x [rows, n] F32, weight and bias [n] F32.
Tensor layerNorm(ThreadPool& pool, const Tensor& x, const Tensor& weight, const Tensor& bias, float eps);

}
