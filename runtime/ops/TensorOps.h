#pragma once

#include "Tensor.h"
#include "TensorError.h"

#include <string>
#include <vector>

// Construction, conversion and shape operations over tensors. Every operation checks its
// operands and throws TensorError with a message on a mismatch; results are new
// contiguous tensors owning their storage. Negative axes count from the end.
namespace velmio::runtime::ops {

// "[1, 16, 64]".
std::string shapeText(const Shape& shape);

Tensor fromFloats(const std::vector<float>& values, Shape shape);
Tensor fromInts(const std::vector<std::int64_t>& values, Shape shape);
Tensor full(Shape shape, float value);
// The tensor's values as 32-bit floats, in row-major order (any float dtype or I64).
std::vector<float> toFloats(const Tensor& tensor);

// A contiguous, aligned F32 tensor holding the values of `tensor`: the tensor itself when
// it already is one, else a converted copy (F16, BF16, I64, U32 or unaligned views).
Tensor contiguousF32(const Tensor& tensor);
// A new writable F32 tensor with the values of `tensor`, never sharing its storage.
Tensor copyF32(const Tensor& tensor);
// Element-type conversion: to F32 from any dtype, to I64 by truncation, to F16 and BF16 by
// rounding to nearest even.
Tensor toDType(const Tensor& tensor, DType dtype);

// The axis index in [0, rank) or an error naming `operation`.
int resolveAxis(const Tensor& tensor, int axis, const char* operation);

Tensor reshape(const Tensor& tensor, Shape shape);
Tensor transpose(const Tensor& tensor, int axisA, int axisB);
Tensor permute(const Tensor& tensor, const std::vector<int>& order);
// `length` entries from `start` along `axis`.
Tensor narrow(const Tensor& tensor, int axis, std::int64_t start, std::int64_t length);
Tensor squeeze(const Tensor& tensor, int axis);
Tensor unsqueeze(const Tensor& tensor, int axis);
Tensor cat(const std::vector<Tensor>& parts, int axis);
// `count` pieces along `axis`, each ceil(n / count) long except a shorter last one.
std::vector<Tensor> chunk(const Tensor& tensor, int count, int axis);

}
