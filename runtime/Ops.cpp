/*
 * Conversion, in-place arithmetic and column slicing on F32 tensors. toFloat32 passes its work to
 * ops::copyF32, while the other functions walk the raw float arrays in plain loops on the calling
 * thread. Operands are tested by assertion, so a wrong dtype or shape counts as a caller's error,
 * not as bad input to report.
 */
#include "Ops.h"

#include "Assert.h"
#include "ops/TensorOps.h"

#include <algorithm>

namespace velmio::runtime {

Tensor toFloat32(const Tensor& tensor)
{
    const DType dtype = tensor.dtype();
    VELMIO_ASSERT(tensor.isContiguous());
    VELMIO_ASSERT((dtype == DType::F32 || dtype == DType::F16 || dtype == DType::BF16)
        && "toFloat32 needs a float dtype");
    return ops::copyF32(tensor);
}

void addInPlace(Tensor& into, const Tensor& other)
{
    VELMIO_ASSERT(into.shape() == other.shape() && into.dtype() == DType::F32 && other.dtype() == DType::F32);
    float* target = into.data<float>();
    const float* source = other.data<float>();
    for (std::int64_t i = 0, count = into.size(); i < count; ++i)
        target[i] += source[i];
}

void scaleInPlace(Tensor& into, float factor)
{
    VELMIO_ASSERT(into.dtype() == DType::F32);
    float* target = into.data<float>();
    for (std::int64_t i = 0, count = into.size(); i < count; ++i)
        target[i] *= factor;
}

Tensor columns(const Tensor& x, std::int64_t first, std::int64_t width)
{
    VELMIO_ASSERT(x.rank() == 2 && x.dtype() == DType::F32 && first >= 0 && first + width <= x.dim(1));
    std::int64_t rows = x.dim(0);
    std::int64_t n = x.dim(1);
    Tensor out = Tensor::empty(DType::F32, {rows, width});
    const float* in = x.data<float>();
    float* o = out.data<float>();
    // Rows are copied one at a time because the slice is not contiguous in x: with n = 10, first =
    // 4 and width = 3, row 2 copies elements 24 to 26 into 6 to 8.
    for (std::int64_t r = 0; r < rows; ++r)
        std::copy_n(in + r * n + first, width, o + r * width);
    return out;
}

}
