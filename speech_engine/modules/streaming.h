#pragma once

#include "Tensor.h"
#include "ops/TensorError.h"
#include "ThreadPool.h"

#include <optional>
#include <utility>

namespace velmio::speech_engine {

using runtime::Result;
using runtime::Tensor;

// An optional tensor: empty when a streaming step has no data.
class StreamTensor {
public:
    StreamTensor() = default;
    StreamTensor(Tensor tensor)
        : tensor_(std::move(tensor))
    {
    }
    static StreamTensor empty() { return {}; }

    bool is_empty() const { return !tensor_.has_value(); }
    const std::optional<Tensor>& as_option() const { return tensor_; }
    // The tensor; an empty value is a programming error and aborts with "StreamTensor is empty".
    const Tensor& unwrap() const;
    Tensor unwrap_or(const Tensor& fallback) const { return tensor_ ? *tensor_ : fallback; }

    static Result<StreamTensor> cat2(const StreamTensor& a, const StreamTensor& b, int axis);
    // (first n, the rest) along the axis; (whole, empty) when n reaches its length.
    Result<std::pair<StreamTensor, StreamTensor>> split(int axis, std::int64_t n) const;
    Result<StreamTensor> narrow(int axis, std::int64_t start, std::int64_t length) const;
    Result<std::int64_t> seq_len(int axis) const;
    Result<StreamTensor> transpose(int axis_a, int axis_b) const;

private:
    std::optional<Tensor> tensor_;
};

// A module that keeps state between steps of a stream.
class StreamingModule {
public:
    virtual ~StreamingModule() = default;
    virtual Result<StreamTensor> step(runtime::ThreadPool& pool, const StreamTensor& x) = 0;
    virtual void reset_state() = 0;
};

// Zero padding along an axis (an index, or negative from the end).
Result<Tensor> pad_zeros_left(const Tensor& x, int axis, std::int64_t count);
Result<Tensor> pad_zeros_right(const Tensor& x, int axis, std::int64_t count);

}
