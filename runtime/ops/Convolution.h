#pragma once

#include "Tensor.h"
#include "TensorError.h"
#include "ThreadPool.h"

#include <optional>

// One-dimensional convolutions over [batch, channels, time], as im2col plus sgemm on the
// thread pool (a direct loop for depthwise groups).
namespace velmio::runtime::ops {

struct Conv1dOptions {
    std::int64_t padding = 0;  // zeros on both sides
    std::int64_t stride = 1;
    std::int64_t dilation = 1;
    std::int64_t groups = 1;
};

struct ConvTranspose1dOptions {
    std::int64_t padding = 0;  // trimmed from both ends
    std::int64_t outputPadding = 0;  // added at the end
    std::int64_t stride = 1;
    std::int64_t dilation = 1;
    std::int64_t groups = 1;
};

// ⌊(T + 2p − d·(k − 1) − 1) ÷ s⌋ + 1, or −1 when the input is shorter than the kernel span.
std::int64_t conv1dLength(std::int64_t length, std::int64_t kernel, const Conv1dOptions& options);
// (T − 1)·s − 2p + d·(k − 1) + q + 1.
std::int64_t convTranspose1dLength(std::int64_t length, std::int64_t kernel, const ConvTranspose1dOptions& options);

// x [B, in, T], weight [out, in ÷ groups, k], bias [out] -> [B, out, T'].
Tensor conv1d(ThreadPool& pool, const Tensor& x, const Tensor& weight, const std::optional<Tensor>& bias,
    const Conv1dOptions& options);
// x [B, in, T], weight [in, out ÷ groups, k], bias [out] -> [B, out, T'].
Tensor convTranspose1d(ThreadPool& pool, const Tensor& x, const Tensor& weight, const std::optional<Tensor>& bias,
    const ConvTranspose1dOptions& options);

}
