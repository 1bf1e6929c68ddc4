/*
 * Implements operations on a tensor that may be absent, plus zero padding for plain tensors. The
 * StreamTensor operations that return a Result test for emptiness before they touch the tensor, so
 * a step without data passes through as empty, or as length 0, rather than as an error. Both
 * public padding functions lead into one shared helper.
 */
#include "streaming.h"

#include "ops/TensorOps.h"

#include <cstdio>
#include <cstdlib>

namespace velmio::speech_engine {

using namespace runtime::ops;

const Tensor& StreamTensor::unwrap() const
{
    if (!tensor_) {
        std::fputs("StreamTensor is empty\n", stderr);
        std::abort();
    }
    return *tensor_;
}

Result<StreamTensor> StreamTensor::cat2(const StreamTensor& a, const StreamTensor& b, int axis)
{
    return runtime::attempt([&] {
        // An empty side is the neutral element: the other operand comes back unchanged and axis is
        // not looked at. Two empty operands give an empty result, since b is then empty too.
        if (a.is_empty())
            return b;
        if (b.is_empty())
            return a;
        return StreamTensor(cat({*a.tensor_, *b.tensor_}, axis));
    });
}

Result<std::pair<StreamTensor, StreamTensor>> StreamTensor::split(int axis, std::int64_t n) const
{
    return runtime::attempt([&] {
        if (is_empty())
            return std::pair(StreamTensor(), StreamTensor());
        int resolved = resolveAxis(*tensor_, axis, "dim");
        std::int64_t length = tensor_->dim(resolved);
        // For length 5, n = 2 gives the ranges 0–1 and 2–4, so the second length is 5 − 2 = 3.
        // With n = 5 or more the rest would have no elements and is returned as an empty
        // StreamTensor instead.
        if (n >= length)
            return std::pair(*this, StreamTensor());
        return std::pair(StreamTensor(runtime::ops::narrow(*tensor_, resolved, 0, n)),
            StreamTensor(runtime::ops::narrow(*tensor_, resolved, n, length - n)));
    });
}

Result<StreamTensor> StreamTensor::narrow(int axis, std::int64_t start, std::int64_t length) const
{
    return runtime::attempt([&] {
        if (is_empty())
            return StreamTensor();
        return StreamTensor(runtime::ops::narrow(*tensor_, axis, start, length));
    });
}

Result<std::int64_t> StreamTensor::seq_len(int axis) const
{
    return runtime::attempt([&]() -> std::int64_t {
        if (is_empty())
            return 0;
        return tensor_->dim(resolveAxis(*tensor_, axis, "dim"));
    });
}

Result<StreamTensor> StreamTensor::transpose(int axis_a, int axis_b) const
{
    return runtime::attempt([&] {
        if (is_empty())
            return StreamTensor();
        int a = resolveAxis(*tensor_, axis_a, "transpose");
        int b = resolveAxis(*tensor_, axis_b, "transpose");
        // Compared after resolving, so axes 2 and −1 of a three-dimensional tensor count as the
        // same axis and need no work.
        if (a == b)
            return *this;
        return StreamTensor(runtime::ops::transpose(*tensor_, a, b));
    });
}

namespace {

Result<Tensor> pad_zeros(const Tensor& x, int axis, std::int64_t count, bool left, const char* operation)
{
    return runtime::attempt([&] {
        int resolved = resolveAxis(x, axis, operation);
        // The axis is resolved first, so a bad axis is not hidden by a zero count.
        if (count == 0)
            return x;
        runtime::Shape shape = x.shape();
        // The zeros copy x's shape except along the padded axis: x [1, 4, 8] with axis 1 and count
        // 3 gives zeros [1, 3, 8] and a result of [1, 7, 8].
        shape[static_cast<std::size_t>(resolved)] = count;
        Tensor zeros = Tensor::zeros(x.dtype(), shape);
        return left ? cat({zeros, x}, resolved) : cat({x, zeros}, resolved);
    });
}

}

Result<Tensor> pad_zeros_left(const Tensor& x, int axis, std::int64_t count)
{
    return pad_zeros(x, axis, count, true, "pad_zeros_left");
}

Result<Tensor> pad_zeros_right(const Tensor& x, int axis, std::int64_t count)
{
    return pad_zeros(x, axis, count, false, "pad_zeros_right");
}

}
