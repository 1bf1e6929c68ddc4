/*
 * Applies float arithmetic element by element through two templates: binary pairs two operands
 * under broadcasting, unary maps one, and most of the named functions just pass them a lambda.
 * Operands go through contiguousF32 first and results land in a newly allocated F32 tensor, so
 * inputs are not written. binary takes its result shape from broadcastShape, which rejects shapes
 * that do not fit before any stride is computed. elu has its own SSE2 loop built on exp4.
 */
#include "Elementwise.h"

#include "TensorOps.h"

#include <cmath>
#include <emmintrin.h>

namespace velmio::runtime::ops {

namespace {

// Strides (in elements) of `shape` read as `target` under broadcasting: 0 on stretched axes.
std::vector<std::int64_t> broadcastStrides(const Shape& shape, const Shape& target)
{
    std::vector<std::int64_t> strides(target.size(), 0);
    std::vector<std::int64_t> own = contiguousStrides(shape);
    // The target needs at least as many axes as shape, or this unsigned difference wraps. Shape
    // [3, 1] read as [2, 3, 4] has own strides [1, 1] and offset 1, which gives [0, 1, 0].
    std::size_t offset = target.size() - shape.size();
    for (std::size_t i = 0; i < shape.size(); ++i)
        strides[offset + i] = shape[i] == 1 ? 0 : own[i];
    return strides;
}

template <class Op> Tensor binary(const Tensor& a, const Tensor& b, const char* operation, Op op)
{
    const Tensor left = contiguousF32(a);
    const Tensor right = contiguousF32(b);
    Shape shape = broadcastShape(left.shape(), right.shape(), operation);
    Tensor out = Tensor::empty(DType::F32, shape);
    float* target = out.data<float>();
    const float* x = left.data<float>();
    const float* y = right.data<float>();
    std::int64_t count = out.size();
    if (left.shape() == right.shape()) {
        for (std::int64_t i = 0; i < count; ++i)
            target[i] = op(x[i], y[i]);
        return out;
    }
    // One right-hand value needs no strides: the result holds left's elements in left's order even
    // if right has more axes, as [3] with [1, 1] gives [1, 3].
    if (right.size() == 1) {
        float value = y[0];
        for (std::int64_t i = 0; i < count; ++i)
            target[i] = op(x[i], value);
        return out;
    }
    if (count == 0)
        return out;
    if (shape.empty()) {
        target[0] = op(x[0], y[0]);
        return out;
    }
    std::vector<std::int64_t> xs = broadcastStrides(left.shape(), shape);
    std::vector<std::int64_t> ys = broadcastStrides(right.shape(), shape);
    int rank = static_cast<int>(shape.size());
    std::int64_t inner = shape.back();
    std::int64_t xInner = xs.back();
    std::int64_t yInner = ys.back();
    std::vector<std::int64_t> index(shape.size(), 0);
    std::int64_t xOffset = 0;
    std::int64_t yOffset = 0;
    for (std::int64_t written = 0; written < count; written += inner) {
        for (std::int64_t i = 0; i < inner; ++i)
            target[written + i] = op(x[xOffset + i * xInner], y[yOffset + i * yInner]);
        // Steps to the next row like an odometer, from the second-last axis outward. For [2, 3]
        // with [3], xs is [3, 1] and ys is [0, 1]: after the first row xOffset is 3 and yOffset
        // still 0, so right's row is read again. An axis that reaches its extent takes back all it
        // added before the next one advances.
        for (int axis = rank - 2; axis >= 0; --axis) {
            auto s = static_cast<std::size_t>(axis);
            xOffset += xs[s];
            yOffset += ys[s];
            if (++index[s] < shape[s])
                break;
            xOffset -= xs[s] * shape[s];
            yOffset -= ys[s] * shape[s];
            index[s] = 0;
        }
    }
    return out;
}

template <class Op> Tensor unary(const Tensor& tensor, Op op)
{
    const Tensor source = contiguousF32(tensor);
    Tensor out = Tensor::empty(DType::F32, source.shape());
    const float* x = source.data<float>();
    float* target = out.data<float>();
    for (std::int64_t i = 0, count = out.size(); i < count; ++i)
        target[i] = op(x[i]);
    return out;
}

// e^x for four lanes (SSE2): x = n·ln 2 + r, a degree-6 polynomial for e^r, 2^n from the
// exponent bits; within 2 units in the last place over [−87, 88], clamped outside.
__m128 exp4(__m128 x)
{
    // The clamp keeps the exponent field built for scale within the normal range: −87 gives n =
    // −126 and a field of 1, 88 gives n = 127 and a field of 254.
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-87.0f)), _mm_set1_ps(88.0f));
    __m128i n = _mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(1.44269504088896341f)));
    __m128 nf = _mm_cvtepi32_ps(n);
    // ln 2 is subtracted in two parts, because the first has so few significant bits that its
    // product with n is exact; r then stays accurate although x and n·ln 2 nearly cancel.
    __m128 r = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(nf, _mm_set1_ps(0.693359375f))),
        _mm_mul_ps(nf, _mm_set1_ps(-2.12194440e-4f)));
    __m128 p = _mm_set1_ps(1.9875691500e-4f);
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.3981999507e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(8.3334519073e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(4.1665795894e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.6666665459e-1f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(5.0000001201e-1f));
    __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, r), r), r), _mm_set1_ps(1.0f));
    __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
    return _mm_mul_ps(y, scale);
}

}

Shape broadcastShape(const Shape& a, const Shape& b, const char* operation)
{
    std::size_t rank = std::max(a.size(), b.size());
    Shape shape(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        // Axes the shorter shape lacks count as 1. An extent of 1 yields to the other even if that
        // is 0, so [3, 1] with [0] gives [3, 0].
        std::int64_t x = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        std::int64_t y = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (x != y && x != 1 && y != 1)
            failTensor(std::string(operation) + ": shapes " + shapeText(a) + " and " + shapeText(b)
                + " do not broadcast");
        shape[i] = x == 1 ? y : x;
    }
    return shape;
}

Tensor add(const Tensor& a, const Tensor& b)
{
    return binary(a, b, "add", [](float x, float y) { return x + y; });
}

Tensor sub(const Tensor& a, const Tensor& b)
{
    return binary(a, b, "sub", [](float x, float y) { return x - y; });
}

Tensor mul(const Tensor& a, const Tensor& b)
{
    return binary(a, b, "mul", [](float x, float y) { return x * y; });
}

Tensor div(const Tensor& a, const Tensor& b)
{
    return binary(a, b, "div", [](float x, float y) { return x / y; });
}

Tensor addScalar(const Tensor& tensor, double value)
{
    // The double operand makes the sum a double, rounded to float once at the end.
    return unary(tensor, [value](float x) { return static_cast<float>(x + value); });
}

Tensor mulScalar(const Tensor& tensor, double value)
{
    return unary(tensor, [value](float x) { return static_cast<float>(x * value); });
}

Tensor divScalar(const Tensor& tensor, double value)
{
    return unary(tensor, [value](float x) { return static_cast<float>(x / value); });
}

Tensor exp(const Tensor& tensor)
{
    return unary(tensor, [](float x) { return std::exp(x); });
}

Tensor sqrt(const Tensor& tensor)
{
    return unary(tensor, [](float x) { return std::sqrt(x); });
}

Tensor square(const Tensor& tensor)
{
    return unary(tensor, [](float x) { return x * x; });
}

Tensor sin(const Tensor& tensor)
{
    return unary(tensor, [](float x) { return std::sin(x); });
}

Tensor cos(const Tensor& tensor)
{
    return unary(tensor, [](float x) { return std::cos(x); });
}

Tensor silu(const Tensor& tensor)
{
    // At x = −100, exp(−x) overflows to infinity and the quotient becomes −0, which matches the
    // limit.
    return unary(tensor, [](float x) { return x / (1.0f + std::exp(-x)); });
}

Tensor elu(const Tensor& tensor, float alpha)
{
    // e^x − 1 four lanes at a time rather than expm1: within about 1e-7 of it on x ≤ 0,
    // where both lie in (−1, 0].
    const Tensor source = contiguousF32(tensor);
    Tensor out = Tensor::empty(DType::F32, source.shape());
    const float* x = source.data<float>();
    float* y = out.data<float>();
    std::int64_t count = out.size(), i = 0;
    __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), gain = _mm_set1_ps(alpha);
    for (; i + 4 <= count; i += 4) {
        __m128 v = _mm_loadu_ps(x + i);
        // Both branches are computed for all four lanes and the mask picks one; capping v at 0
        // gives the positive lanes a harmless exponent. With alpha 1, lanes 2 and −1 give 2 and
        // about −0.632.
        __m128 negative = _mm_mul_ps(gain, _mm_sub_ps(exp4(_mm_min_ps(v, zero)), one));
        __m128 positive = _mm_cmpgt_ps(v, zero);
        _mm_storeu_ps(y + i, _mm_or_ps(_mm_and_ps(positive, v), _mm_andnot_ps(positive, negative)));
    }
    // Handles the last count % 4 elements: of 10, the vector loop takes 8 and this one 2.
    for (; i < count; ++i)
        y[i] = x[i] > 0.0f ? x[i] : alpha * (std::exp(x[i]) - 1.0f);
    return out;
}

Tensor gelu(const Tensor& tensor)
{
    return unary(tensor, [](float x) { return 0.5f * x * (1.0f + std::erf(x * 0.70710678118654752f)); });
}

}
