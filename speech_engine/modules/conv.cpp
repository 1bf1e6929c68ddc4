/*
 * Builds convolution layers from named weights and runs them over [batch, channels, time] tensors,
 * either whole or in pieces as a stream. The plain layers and the blocks made from them keep no
 * state between calls. The streamable ones do: the forward convolution holds back input columns
 * that later windows still need, and the transposed one holds back output columns that later input
 * still adds to. Steps of one stream must therefore arrive in order, with a reset before the next
 * stream.
 */
#include "modules/conv.h"

#include "ops/Elementwise.h"
#include "ops/TensorOps.h"

namespace velmio::speech_engine {

using namespace runtime::ops;

namespace {

// The requested shapes tie the stored weights to the layer's settings. Each output channel sees in
// / groups input channels, so 8 inputs in 2 groups need a second axis of 4.
ConvLayer load_conv(const WeightLoader& weights, std::int64_t in, std::int64_t out, std::int64_t kernel,
    Conv1dOptions options)
{
    return {weights.get("weight", {out, in / options.groups, kernel}), weights.get("bias", {out}), options};
}

// Unlike the forward convolution, the weight leads with the input channels, and the groups divide
// the output side.
ConvTransposeLayer load_conv_transpose(const WeightLoader& weights, std::int64_t in, std::int64_t out,
    std::int64_t kernel, ConvTranspose1dOptions options)
{
    return {weights.get("weight", {in, out / options.groups, kernel}), weights.get("bias", {out}), options};
}

void check_groups(std::int64_t in, std::int64_t out, std::int64_t groups, const char* module)
{
    // Testing for groups below 1 first keeps the remainders from dividing by zero. Callers run
    // this before computing channels per group, where an uneven division would be rounded down
    // silently.
    if (groups < 1 || in % groups != 0 || out % groups != 0)
        runtime::failTensor(std::string(module) + ": " + std::to_string(groups) + " groups do not divide "
            + std::to_string(in) + " input and " + std::to_string(out) + " output channels");
}

// The shape [1, channels, 1] lets one bias per channel broadcast over batch and time.
Tensor bias_column(const Tensor& bias)
{
    return reshape(bias, {1, bias.dim(0), 1});
}

}

Tensor ConvLayer::forward(ThreadPool& pool, const Tensor& x) const
{
    return conv1d(pool, x, weight, bias, options);
}

Tensor ConvTransposeLayer::forward(ThreadPool& pool, const Tensor& x) const
{
    return convTranspose1d(pool, x, weight, bias, options);
}

Result<Conv1d> Conv1d::create(std::int64_t in, std::int64_t out, std::int64_t kernel_size, std::int64_t stride,
    std::int64_t padding, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        Conv1d layer;
        layer.conv_ = load_conv(weights, in, out, kernel_size, {.padding = padding, .stride = stride});
        layer.kernel_size_ = kernel_size;
        layer.padding_ = padding;
        return layer;
    });
}

Result<Tensor> Conv1d::forward(ThreadPool& pool, const Tensor& x) const
{
    return runtime::attempt([&] { return conv_.forward(pool, x); });
}

Result<CausalConv1d> CausalConv1d::create(std::int64_t in, std::int64_t out, std::int64_t kernel_size,
    std::int64_t stride, std::int64_t dilation, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        CausalConv1d layer;
        // The convolution pads both ends alike, so the causal result arises only with the cut in
        // forward. Kernel 7 with dilation 1 pads 6 on each side.
        layer.conv_ = load_conv(weights, in, out, kernel_size,
            {.padding = dilation * (kernel_size - 1), .stride = stride, .dilation = dilation});
        layer.kernel_size_ = kernel_size;
        return layer;
    });
}

Result<Tensor> CausalConv1d::forward(ThreadPool& pool, const Tensor& x) const
{
    return runtime::attempt([&] {
        Tensor y = conv_.forward(pool, x);
        // At stride 1 the padded output has T + dilation · (k − 1) columns, and the first T depend
        // only on the current and earlier input. The ones cut off would reach into the padding on
        // the right. For kernel 7 and T = 10, 16 columns become 10.
        return narrow(y, 2, 0, x.dim(2));
    });
}

Result<ConvTranspose1d> ConvTranspose1d::create(std::int64_t in, std::int64_t out, std::int64_t kernel_size,
    std::int64_t stride, std::int64_t padding, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        ConvTranspose1d layer;
        layer.conv_ = load_conv_transpose(weights, in, out, kernel_size, {.padding = padding, .stride = stride});
        layer.kernel_size_ = kernel_size;
        layer.stride_ = stride;
        return layer;
    });
}

Result<Tensor> ConvTranspose1d::forward(ThreadPool& pool, const Tensor& x) const
{
    return runtime::attempt([&] { return conv_.forward(pool, x); });
}

Result<SEANetEncoderBlock> SEANetEncoderBlock::create(std::int64_t in, std::int64_t out, std::int64_t kernel_size,
    std::int64_t stride, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        SEANetEncoderBlock block;
        block.conv1_ = CausalConv1d::create(in, out, kernel_size, 1, 1, weights.pushPrefix("conv1")).value();
        block.conv2_ = CausalConv1d::create(out, out, kernel_size, 1, 1, weights.pushPrefix("conv2")).value();
        // For an even stride this padding divides the length exactly: stride 4 and 16 columns give
        // (16 + 4 − 8) / 4 + 1 = 4.
        block.downsample_ = load_conv(weights.pushPrefix("downsample"), out, out, 2 * stride,
            {.padding = stride / 2, .stride = stride});
        return block;
    });
}

Result<Tensor> SEANetEncoderBlock::forward(ThreadPool& pool, const Tensor& x) const
{
    return runtime::attempt([&] {
        Tensor y = gelu(conv1_.forward(pool, x).value());
        y = gelu(conv2_.forward(pool, y).value());
        return downsample_.forward(pool, y);
    });
}

Result<SEANetDecoderBlock> SEANetDecoderBlock::create(std::int64_t in, std::int64_t out, std::int64_t kernel_size,
    std::int64_t stride, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        SEANetDecoderBlock block;
        // Mirrors the encoder's downsampling. For an even stride the length is multiplied exactly:
        // stride 4 and 3 columns give 2 · 4 − 4 + 8 = 12.
        block.upsample_ = load_conv_transpose(weights.pushPrefix("upsample"), in, out, 2 * stride,
            {.padding = stride / 2, .stride = stride});
        block.conv1_ = CausalConv1d::create(out, out, kernel_size, 1, 1, weights.pushPrefix("conv1")).value();
        block.conv2_ = CausalConv1d::create(out, out, kernel_size, 1, 1, weights.pushPrefix("conv2")).value();
        return block;
    });
}

Result<Tensor> SEANetDecoderBlock::forward(ThreadPool& pool, const Tensor& x) const
{
    return runtime::attempt([&] {
        Tensor y = upsample_.forward(pool, x);
        y = elu(conv1_.forward(pool, y).value(), 1.0f);
        return elu(conv2_.forward(pool, y).value(), 1.0f);
    });
}

Result<StreamableConv1d> StreamableConv1d::create(std::int64_t in, std::int64_t out, std::int64_t kernel_size,
    std::int64_t stride, std::int64_t dilation, std::int64_t groups, bool replicate_pad, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        check_groups(in, out, groups, "StreamableConv1d");
        if (kernel_size < 1 || stride < 1 || dilation < 1)
            runtime::failTensor("StreamableConv1d: kernel, stride and dilation must be positive");
        StreamableConv1d module;
        module.kernel_size_ = kernel_size;
        module.stride_ = stride;
        module.dilation_ = dilation;
        module.groups_ = groups;
        // The difference between effective kernel and stride is used as a padding width and as the
        // number of columns kept between steps, so it must not be negative. Kernel 3 with dilation
        // 2 spans 5 columns and allows strides up to 5.
        if (stride > module.effective_kernel())
            runtime::failTensor("StreamableConv1d: stride " + std::to_string(stride) + " exceeds the effective kernel "
                + std::to_string(module.effective_kernel()));
        module.weight_ = weights.get("weight", {out, in / groups, kernel_size});
        // A bias of another shape fails the build rather than being dropped, which would give wrong output.
        module.bias_ = weights.getOptional("bias", {out});
        module.replicate_pad_ = replicate_pad;
        return module;
    });
}

Tensor StreamableConv1d::convolve(ThreadPool& pool, const Tensor& x, std::int64_t padding) const
{
    return conv1d(pool, x, weight_, bias_,
        {.padding = padding, .stride = stride_, .dilation = dilation_, .groups = groups_});
}

Result<Tensor> StreamableConv1d::forward(ThreadPool& pool, const Tensor& x) const
{
    // Half of effective kernel minus stride goes on each side, rounded down. Kernel 7 at stride 1
    // pads 3 and keeps the length; kernel 4 pads 1 and returns one column less than it got.
    return runtime::attempt([&] { return convolve(pool, x, ((kernel_size_ - 1) * dilation_ - stride_ + 1) / 2); });
}

Result<Tensor> StreamableConv1d::forward_causal(ThreadPool& pool, const Tensor& x) const
{
    return runtime::attempt([&] {
        // The whole padding goes on the left, so no output looks ahead. It is zeros even when the
        // stream is set to repeat its first column.
        return convolve(pool, pad_zeros_left(x, -1, effective_kernel() - stride_).value(), 0);
    });
}

Result<StreamTensor> StreamableConv1d::step(ThreadPool& pool, const StreamTensor& input)
{
    return runtime::attempt([&] {
        // Returns before the padding flag is touched, so the left context is still added when the
        // first real columns arrive.
        if (input.is_empty())
            return StreamTensor();
        Tensor x = input.unwrap();
        std::int64_t e = effective_kernel();
        // Only the first piece of a stream gets left context; later pieces find theirs in the
        // buffer. When the stride equals the effective kernel, windows do not overlap and no
        // context is needed.
        if (left_pad_pending_) {
            left_pad_pending_ = false;
            if (stride_ != e) {
                if (replicate_pad_) {
                    // Repeats the first column as if the signal had been constant before it began,
                    // where zeros would put a jump at the start.
                    Tensor first = narrow(x, -1, 0, 1);
                    std::vector<Tensor> parts(static_cast<std::size_t>(e - stride_), first);
                    parts.push_back(x);
                    x = cat(parts, -1);
                } else {
                    x = pad_zeros_left(x, -1, e - stride_).value();
                }
            }
        }
        if (buffer_)
            x = cat({*buffer_, x}, -1);
        std::int64_t length = x.dim(-1);
        // Less than one window so far: everything is kept for the next step and nothing goes out.
        if (length < e) {
            buffer_ = x;
            return StreamTensor();
        }
        // The next window starts this many columns before the end. With kernel 3 and stride 1, a
        // first step of 4 columns is padded to 6, yields 4 outputs and keeps 2. At larger strides
        // the windows line up when each step brings a multiple of the stride.
        if (e - stride_ > 0)
            buffer_ = narrow(x, -1, length - (e - stride_), e - stride_);
        else
            buffer_.reset();
        // No padding here, since all the context is already part of x.
        return StreamTensor(convolve(pool, x, 0));
    });
}

void StreamableConv1d::reset_state()
{
    // Both belong together: with the buffer emptied but the flag left false, the next stream would
    // start without left context.
    buffer_.reset();
    left_pad_pending_ = true;
}

Result<StreamableConvTranspose1d> StreamableConvTranspose1d::create(std::int64_t in, std::int64_t out,
    std::int64_t kernel_size, std::int64_t stride, std::int64_t groups, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        check_groups(in, out, groups, "StreamableConvTranspose1d");
        Tensor weight = weights.get("weight", {in, out / groups, kernel_size});
        return from_parts(std::move(weight), weights.getOptional("bias", {out}), stride, groups).value();
    });
}

Result<StreamableConvTranspose1d> StreamableConvTranspose1d::from_parts(Tensor weight, std::optional<Tensor> bias,
    std::int64_t stride, std::int64_t groups)
{
    return runtime::attempt([&] {
        // The order matters: the rank is tested before an axis is read, and the groups before they
        // divide.
        if (weight.rank() != 3 || groups < 1 || stride < 1 || weight.dim(0) % groups != 0)
            runtime::failTensor("StreamableConvTranspose1d: weight of shape " + shapeText(weight.shape())
                + " does not fit " + std::to_string(groups) + " groups");
        StreamableConvTranspose1d module;
        module.kernel_size_ = weight.dim(2);
        // The overlap carried between steps is kernel minus stride and must not be negative.
        if (module.kernel_size_ < stride)
            runtime::failTensor("StreamableConvTranspose1d: kernel " + std::to_string(module.kernel_size_)
                + " is shorter than the stride " + std::to_string(stride));
        // The weight's second axis counts output channels per group, so the full number is that
        // times the groups.
        if (bias && (bias->rank() != 1 || bias->dim(0) != weight.dim(1) * groups))
            runtime::failTensor("StreamableConvTranspose1d: bias of shape " + shapeText(bias->shape())
                + " does not fit " + std::to_string(weight.dim(1) * groups) + " output channels");
        module.weight_ = contiguousF32(weight);
        module.bias_ = bias ? std::optional<Tensor>(contiguousF32(*bias)) : std::nullopt;
        module.stride_ = stride;
        module.groups_ = groups;
        return module;
    });
}

Result<Tensor> StreamableConvTranspose1d::forward(ThreadPool& pool, const Tensor& x) const
{
    return runtime::attempt([&] {
        // Trims stride / 2 columns from each end, which a stream does not do. The whole run's
        // output thus begins stride / 2 columns later in the signal than the first step's.
        return convTranspose1d(pool, x, weight_, bias_, {.padding = stride_ / 2, .stride = stride_, .groups = groups_});
    });
}

Result<StreamTensor> StreamableConvTranspose1d::step(ThreadPool& pool, const StreamTensor& input)
{
    return runtime::attempt([&] {
        if (input.is_empty())
            return StreamTensor();
        return StreamTensor(step_with_tail(pool, input.unwrap(), tail_).value());
    });
}

Result<Tensor> StreamableConvTranspose1d::step_with_tail(ThreadPool& pool, const Tensor& x,
    std::optional<Tensor>& tail) const
{
    return runtime::attempt([&] {
        // The overlap is carried without the bias, which is added once to the columns returned.
        Tensor y = convTranspose1d(pool, x, weight_, std::nullopt, {.stride = stride_, .groups = groups_});
        // The raw output has (T − 1) · stride + kernel columns. With stride 16, kernel 32 and T =
        // 2 that is 48: the first 32 are finished and go out, and the last 16 wait for the next
        // input.
        std::int64_t length = y.dim(-1);
        std::int64_t overlap = kernel_size_ - stride_;
        // The previous step's unfinished columns fall on the start of this one, and their sum is
        // the full value.
        if (tail)
            y = cat({add(narrow(y, -1, 0, overlap), *tail), narrow(y, -1, overlap, length - overlap)}, -1);
        std::optional<Tensor> next;
        // Taken after the tail was added, so with a kernel longer than twice the stride the rest
        // of an older overlap travels on. A kernel equal to the stride leaves nothing to carry.
        if (kernel_size_ != stride_ && overlap < length) {
            next = contiguousF32(narrow(y, -1, length - overlap, overlap));
            y = narrow(y, -1, 0, length - overlap);
        }
        // Adding the bias inside the convolution would count it twice in columns that two steps
        // share.
        Tensor out = bias_ ? add(y, bias_column(*bias_)) : contiguousF32(y);
        // Replaced last, so that any failure above leaves the caller's tail as it was.
        tail = std::move(next);
        return out;
    });
}

void StreamableConvTranspose1d::reset_state()
{
    // Otherwise the end of one stream would be added onto the first columns of the next.
    tail_.reset();
}

}
