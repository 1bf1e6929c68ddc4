#pragma once

#include "../Tensor.h"
#include "../ThreadPool.h"

namespace velmio::runtime {

// RMSNorm over the last axis: y = x / sqrt(mean(x²) + eps) · weight.
// x [rows, n] F32, weight [n] F32.
Tensor rmsNorm(ThreadPool& pool, const Tensor& x, const Tensor& weight, float eps);

}
