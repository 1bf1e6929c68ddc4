#pragma once

#include "Tensor.h"
#include "TensorError.h"

// Reductions along one axis of F32 tensors. sum, mean and max keep the axis with
// length 1, so the result broadcasts back over the input.
namespace velmio::runtime::ops {

Tensor sum(const Tensor& tensor, int axis);
Tensor mean(const Tensor& tensor, int axis);
Tensor max(const Tensor& tensor, int axis);

// exp(x − max) ÷ Σ exp(x − max) over the last axis.
Tensor softmaxLast(const Tensor& tensor);
// Index (I64) of the largest value over the last axis, the first on ties; the axis is removed.
Tensor argmaxLast(const Tensor& tensor);

}
