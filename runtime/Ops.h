#pragma once

#include "Tensor.h"

namespace velmio::runtime {

// Element-wise and conversion ops over F32 tensors. Each checks its operands' shapes
// (a mismatch is a broken contract and aborts) and leaves the work to the kernels.

// Any float dtype (F32, F16, BF16; views may be unaligned) to a new contiguous F32 tensor.
Tensor toFloat32(const Tensor& tensor);

// into += other; same shape.
void addInPlace(Tensor& into, const Tensor& other);
// into *= factor.
void scaleInPlace(Tensor& into, float factor);
// Columns [first, first + width) of x [rows, n] as a contiguous [rows, width].
Tensor columns(const Tensor& x, std::int64_t first, std::int64_t width);

}
