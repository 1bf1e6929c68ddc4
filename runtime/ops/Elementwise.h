#pragma once

#include "Tensor.h"
#include "TensorError.h"

// Element-wise arithmetic and activations over F32 tensors (other float dtypes are
// converted first). Binary operations broadcast as NumPy does: shapes are aligned at
// their last axis and an extent of 1 stretches; any other difference is a TensorError.
namespace velmio::runtime::ops {

Shape broadcastShape(const Shape& a, const Shape& b, const char* operation);

Tensor add(const Tensor& a, const Tensor& b);
Tensor sub(const Tensor& a, const Tensor& b);
Tensor mul(const Tensor& a, const Tensor& b);
Tensor div(const Tensor& a, const Tensor& b);

Tensor addScalar(const Tensor& tensor, double value);
Tensor mulScalar(const Tensor& tensor, double value);
Tensor divScalar(const Tensor& tensor, double value);

Tensor exp(const Tensor& tensor);
Tensor sqrt(const Tensor& tensor);
Tensor square(const Tensor& tensor);
Tensor sin(const Tensor& tensor);
Tensor cos(const Tensor& tensor);
Tensor silu(const Tensor& tensor);
// x for x > 0, alpha·(eˣ − 1) otherwise.
Tensor elu(const Tensor& tensor, float alpha);
// The exact GELU x·Φ(x), Φ from the error function.
Tensor gelu(const Tensor& tensor);

}
