#pragma once

// General one-dimensional convolution layers and the two streamable convolutions; the Mimi
// decoder's upsampling runs on StreamableConvTranspose1d.

#include "ops/Convolution.h"
#include "ops/TensorError.h"
#include "ops/WeightLoader.h"
#include "modules/streaming.h"

#include <optional>

namespace velmio::speech_engine {

using runtime::Result;
using runtime::Tensor;
using runtime::ThreadPool;
using runtime::ops::WeightLoader;

// The tensor library's convolution layer: weight, bias and settings.
struct ConvLayer {
    Tensor weight;  // [out, in ÷ groups, k]
    std::optional<Tensor> bias;  // [out]
    runtime::ops::Conv1dOptions options;
    Tensor forward(ThreadPool& pool, const Tensor& x) const;
};

struct ConvTransposeLayer {
    Tensor weight;  // [in, out ÷ groups, k]
    std::optional<Tensor> bias;  // [out]
    runtime::ops::ConvTranspose1dOptions options;
    Tensor forward(ThreadPool& pool, const Tensor& x) const;
};

// Convolution with symmetric zero padding, dilation 1, groups 1; weight and bias required.
class Conv1d {
public:
    static Result<Conv1d> create(std::int64_t in, std::int64_t out, std::int64_t kernel_size, std::int64_t stride,
        std::int64_t padding, const WeightLoader& weights);
    Result<Tensor> forward(ThreadPool& pool, const Tensor& x) const;

private:
    ConvLayer conv_;
    std::int64_t kernel_size_ = 0;
    std::int64_t padding_ = 0;
};

// Convolution padded by dilation·(k − 1) on both sides, cut to the input's length.
class CausalConv1d {
public:
    static Result<CausalConv1d> create(std::int64_t in, std::int64_t out, std::int64_t kernel_size,
        std::int64_t stride, std::int64_t dilation, const WeightLoader& weights);
    Result<Tensor> forward(ThreadPool& pool, const Tensor& x) const;

private:
    ConvLayer conv_;
    std::int64_t kernel_size_ = 0;
};

// Transposed convolution with the given padding, output padding 0, dilation 1, groups 1.
class ConvTranspose1d {
public:
    static Result<ConvTranspose1d> create(std::int64_t in, std::int64_t out, std::int64_t kernel_size,
        std::int64_t stride, std::int64_t padding, const WeightLoader& weights);
    Result<Tensor> forward(ThreadPool& pool, const Tensor& x) const;

private:
    ConvTransposeLayer conv_;
    std::int64_t kernel_size_ = 0;
    std::int64_t stride_ = 1;
};

// conv1 → GELU → conv2 → GELU → downsample (kernel 2s, stride s).
class SEANetEncoderBlock {
public:
    static Result<SEANetEncoderBlock> create(std::int64_t in, std::int64_t out, std::int64_t kernel_size,
        std::int64_t stride, const WeightLoader& weights);
    Result<Tensor> forward(ThreadPool& pool, const Tensor& x) const;

private:
    CausalConv1d conv1_;
    CausalConv1d conv2_;
    ConvLayer downsample_;
};

// upsample (kernel 2s, stride s) → conv1 → ELU → conv2 → ELU.
class SEANetDecoderBlock {
public:
    static Result<SEANetDecoderBlock> create(std::int64_t in, std::int64_t out, std::int64_t kernel_size,
        std::int64_t stride, const WeightLoader& weights);
    Result<Tensor> forward(ThreadPool& pool, const Tensor& x) const;

private:
    ConvTransposeLayer upsample_;
    CausalConv1d conv1_;
    CausalConv1d conv2_;
};

// A convolution that can run whole or as a stream of steps, keeping the input columns
// the next step's outputs still need.
class StreamableConv1d : public StreamingModule {
public:
    // The bias is optional: absent means none, present with another shape is an error.
    static Result<StreamableConv1d> create(std::int64_t in, std::int64_t out, std::int64_t kernel_size,
        std::int64_t stride, std::int64_t dilation, std::int64_t groups, bool replicate_pad,
        const WeightLoader& weights);

    Result<Tensor> forward(ThreadPool& pool, const Tensor& x) const;
    Result<Tensor> forward_causal(ThreadPool& pool, const Tensor& x) const;
    Result<StreamTensor> step(ThreadPool& pool, const StreamTensor& x) override;
    void reset_state() override;

    std::int64_t effective_kernel() const { return (kernel_size_ - 1) * dilation_ + 1; }
    const std::optional<Tensor>& buffer() const { return buffer_; }

private:
    Tensor convolve(ThreadPool& pool, const Tensor& x, std::int64_t padding) const;

    std::optional<Tensor> bias_;
    std::int64_t kernel_size_ = 1;
    std::int64_t stride_ = 1;
    std::int64_t dilation_ = 1;
    std::int64_t groups_ = 1;
    std::optional<Tensor> buffer_;
    Tensor weight_;
    bool replicate_pad_ = false;
    bool left_pad_pending_ = true;
};

// A transposed convolution that can run as a stream, carrying the overlap of each step
// (without the bias) into the next. With a kernel of at most twice the stride and one
// channel per group, a column's value does not depend on how the steps group the input.
class StreamableConvTranspose1d : public StreamingModule {
public:
    static Result<StreamableConvTranspose1d> create(std::int64_t in, std::int64_t out, std::int64_t kernel_size,
        std::int64_t stride, std::int64_t groups, const WeightLoader& weights);
    // From weights already loaded: weight [in, out ÷ groups, kernel_size].
    static Result<StreamableConvTranspose1d> from_parts(Tensor weight, std::optional<Tensor> bias, std::int64_t stride,
        std::int64_t groups);

    Result<Tensor> forward(ThreadPool& pool, const Tensor& x) const;
    Result<StreamTensor> step(ThreadPool& pool, const StreamTensor& x) override;
    // The step over x [B, in, T] with a caller's tail: T·stride columns when the kernel
    // reaches past the stride, `tail` then the next overlap; unchanged when it fails.
    Result<Tensor> step_with_tail(ThreadPool& pool, const Tensor& x, std::optional<Tensor>& tail) const;
    void reset_state() override;
    const std::optional<Tensor>& tail() const { return tail_; }
    std::int64_t stride() const { return stride_; }

private:
    Tensor weight_;
    std::optional<Tensor> bias_;
    std::int64_t kernel_size_ = 1;
    std::int64_t stride_ = 1;
    std::int64_t groups_ = 1;
    std::optional<Tensor> tail_;
};

}
