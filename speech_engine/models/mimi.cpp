/*
 * Turns latents [batch, frames, latent_dim] into audio samples through a one-wide convolution, a
 * transposed convolution that gives 16 positions per frame, a transformer, and a SEANet whose
 * strides 6, 5 and 4 multiply the length by 120, so a streamed frame becomes 1920 samples. The
 * whole-sequence path and the streaming path share the same weights. The streaming path carries
 * convolution inputs, transposed-convolution tails and attention keys and values from call to
 * call. The convolution state belongs to the caller while the attention cache lives in the
 * decoder, so a new utterance needs a fresh state and a cleared cache together.
 */
#include "mimi.h"

#include "diagnostics.h"
#include "kernels/Kernels.h"
#include "ops/Convolution.h"
#include "ops/Elementwise.h"
#include "ops/Reduction.h"
#include "ops/TensorOps.h"

#include <cmath>
#include <numeric>
#include <utility>

namespace velmio::speech_engine {

using namespace runtime::ops;

namespace mimi {

namespace {

// The transposed convolution has the given kernel and stride, and the residual block after it
// works at width out. The kernels are twice the strides, so each stage carries an overlap of one
// stride: 6, 5 and 4 columns. init_seanet_state spells out the same sizes, so a change here needs
// one there too.
struct StageShape {
    std::int64_t in, out, kernel, stride;
    const char* convtr;
    const char* block;
};

// The SEANet's upsampling stages: transposed convolution and residual block scopes.
constexpr StageShape stage_shapes[] = {
    {512, 256, 12, 6, "model.2.convtr", "model.3.block"},
    {256, 128, 10, 5, "model.5.convtr", "model.6.block"},
    {128, 64, 8, 4, "model.8.convtr", "model.9.block"},
};

// ELU with alpha 1 on the pool.
Tensor elu1(ThreadPool& pool, const Tensor& input)
{
    // The chunks below walk raw pointers, which needs dense F32 data whatever layout the input
    // has.
    const Tensor x = contiguousF32(input);
    Tensor y = Tensor::empty(runtime::DType::F32, x.shape());
    const float* from = x.data<float>();
    float* to = y.data<float>();
    pool.runChunks(x.size(), 16384, [&](std::int64_t begin, std::int64_t end) {
        product_kernel().elu(from + begin, to + begin, end - begin);
    });
    return y;
}

// [B, R, C] -> [B, C, R], contiguous.
Tensor swap_last_axes(const Tensor& input)
{
    if (input.rank() != 3)
        runtime::failTensor("Mimi: cannot swap the last axes of shape " + shapeText(input.shape()));
    const Tensor x = contiguousF32(input);
    std::int64_t batch = x.dim(0), rows = x.dim(1), columns = x.dim(2);
    Tensor y = Tensor::empty(runtime::DType::F32, {batch, columns, rows});
    // Reads run along rows and writes along columns, so one of them would stride through memory
    // for each value. Working in 16 by 16 tiles keeps both within a few cache lines at a time.
    constexpr std::int64_t tile = 16;
    for (std::int64_t n = 0; n < batch; ++n) {
        const float* from = x.data<float>() + n * rows * columns;
        float* to = y.data<float>() + n * rows * columns;
        for (std::int64_t r0 = 0; r0 < rows; r0 += tile)
            for (std::int64_t c0 = 0; c0 < columns; c0 += tile)
                for (std::int64_t r = r0; r < std::min(rows, r0 + tile); ++r)
                    for (std::int64_t c = c0; c < std::min(columns, c0 + tile); ++c)
                        to[c * rows + r] = from[r * columns + c];
    }
    return y;
}

// A bias of another shape fails the load rather than being dropped: a layer without it plays wrong audio.
std::optional<Tensor> optional_bias(const WeightLoader& weights, std::int64_t out, bool with_bias)
{
    // With with_bias false the weight is not looked up at all, which is how output_proj is loaded.
    // Otherwise a missing bias is accepted and the layer runs without one.
    return with_bias ? weights.getOptional("bias", {out}) : std::nullopt;
}

}

// The length is the kernel size minus one. Zeros stand for the time before the first sample,
// matching the zero padding of Conv1d::forward, so a fresh state and the whole-sequence path start
// alike.
StreamingConv1dState StreamingConv1dState::create(std::int64_t batch, std::int64_t channels, std::int64_t length)
{
    return {Tensor::zeros(runtime::DType::F32, {batch, channels, length})};
}

// The length is kernel minus stride, which ConvTranspose1d::forward_streaming checks. A zero tail
// means that no earlier column reaches into the first outputs.
StreamingConvTr1dState StreamingConvTr1dState::create(std::int64_t batch, std::int64_t channels, std::int64_t length)
{
    return {Tensor::zeros(runtime::DType::F32, {batch, channels, length})};
}

namespace {

// An empty vector stands for a layer without bias, both for the packing and for the sum in the
// transposed convolution.
std::vector<float> bias_values(const std::optional<Tensor>& bias)
{
    return bias ? toFloats(*bias) : std::vector<float>{};
}

// [B, channels, before + length]: each channel's carried columns, then its new ones.
Tensor joined_columns(ThreadPool& pool, const Tensor& before, const Tensor& input)
{
    const Tensor x = contiguousF32(input);
    // A kernel of one carries nothing, so the input goes through without a copy. This also keeps
    // the divisor of the chunk size below above zero.
    if (before.dim(2) == 0)
        return x;
    if (before.rank() != 3 || x.rank() != 3 || before.dim(0) != x.dim(0) || before.dim(1) != x.dim(1))
        runtime::failTensor("Mimi: carried columns of shape " + shapeText(before.shape()) + " do not fit input "
            + shapeText(x.shape()));
    const Tensor carried = contiguousF32(before);
    std::int64_t rows = x.dim(0) * x.dim(1), kept = carried.dim(2), length = x.dim(2);
    Tensor joined = Tensor::empty(runtime::DType::F32, {x.dim(0), x.dim(1), kept + length});
    float* to = joined.data<float>();
    // A chunk takes as many rows as make up about 16384 values, and at least one. With 6 carried
    // and 100 new columns that is 16384 / 106 = 154 rows.
    pool.runChunks(rows, std::max<std::int64_t>(1, 16384 / (kept + length)), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t row = begin; row < end; ++row) {
            std::copy_n(carried.data<float>() + row * kept, kept, to + row * (kept + length));
            std::copy_n(x.data<float>() + row * length, length, to + row * (kept + length) + kept);
        }
    });
    return joined;
}

}

// The stored layout is [out, in, kernel], while the packing asks for values by output, tap and
// input channel. The lambda maps one to the other: value (o, tap, c) lies at (o·in + c)·kernel +
// tap.
Conv1d Conv1d::load(std::int64_t in, std::int64_t out, std::int64_t kernel, const WeightLoader& weights, bool with_bias)
{
    const Tensor weight = contiguousF32(weights.get("weight", {out, in, kernel}));
    std::optional<Tensor> bias = optional_bias(weights, out, with_bias);
    const float* w = weight.data<float>();
    Conv1d conv;
    conv.product_ = PackedProduct::pack(out, kernel, in,
        [&](std::int64_t o, std::int64_t tap, std::int64_t c) { return w[(o * in + c) * kernel + tap]; },
        bias_values(bias));
    return conv;
}

// A convolution without padding: history or zeros must already be joined in front of the input.
// The epilogue comes by value because its residual pointer is moved on for each batch row.
Tensor Conv1d::apply(ThreadPool& pool, const Tensor& joined, Epilogue epilogue, const Tensor* residual) const
{
    if (joined.rank() != 3 || joined.dim(1) != product_.channels())
        runtime::failTensor("Mimi: convolution input of shape " + shapeText(joined.shape()) + " does not have "
            + std::to_string(product_.channels()) + " channels");
    std::int64_t batch = joined.dim(0), length = joined.dim(2);
    // An output needs a full window of taps, so 6 carried and 16 new columns under a kernel of 7
    // give 22 − 7 + 1 = 16. An input shorter than the kernel gives zero columns rather than a
    // negative size.
    std::int64_t columns = std::max<std::int64_t>(length - product_.taps() + 1, 0);
    Tensor y = Tensor::empty(runtime::DType::F32, {batch, product_.rows(), columns});
    // The residual is read through raw offsets below, so another shape would read the wrong values
    // or run past its end. It must also be dense F32.
    if (residual && residual->shape() != y.shape())
        runtime::failTensor("Mimi: a residual of shape " + shapeText(residual->shape()) + " for a convolution output "
            + shapeText(y.shape()));
    for (std::int64_t n = 0; n < batch; ++n) {
        if (residual) {
            epilogue.residual = residual->data<float>() + n * product_.rows() * columns;
            epilogue.ldr = columns;
        }
        product_.apply(pool, joined.data<float>() + n * product_.channels() * length, length, columns,
            y.data<float>() + n * product_.rows() * columns, columns, epilogue);
    }
    return y;
}

// Pads kernel − 1 zero columns on the left only. The output is thus as long as the input, and
// output t depends on inputs up to t and on none after it.
Tensor Conv1d::forward(ThreadPool& pool, const Tensor& x, const Epilogue& epilogue, const Tensor* residual) const
{
    // The rank has to be checked before the padding is built from the input's dimensions.
    if (x.rank() != 3)
        runtime::failTensor("Mimi: convolution input of shape " + shapeText(x.shape()) + " is not [batch, channels, time]");
    return apply(pool,
        joined_columns(pool, Tensor::zeros(runtime::DType::F32, {x.dim(0), x.dim(1), kernel_size() - 1}), x),
        epilogue, residual);
}

// Gives one output column per new input column, with the state's columns in place of the zero
// padding. Calls on successive pieces of a signal therefore see the same windows as one call on
// the whole.
Tensor Conv1d::forward_streaming(ThreadPool& pool, const Tensor& x, StreamingConv1dState& state,
    const Epilogue& epilogue) const
{
    Tensor joined = joined_columns(pool, state.buffer, x);
    Tensor y = apply(pool, joined, epilogue, nullptr);
    std::int64_t keep = kernel_size() - 1;
    // The columns to keep come from the joined tensor rather than from x, since a call may bring
    // fewer than the kernel needs. With a kernel of 7 and 2 new columns, 4 of the 6 kept ones are
    // older.
    if (joined.dim(2) >= keep)
        state.buffer = contiguousF32(narrow(joined, 2, joined.dim(2) - keep, keep));
    return y;
}

ConvTranspose1d ConvTranspose1d::load(std::int64_t in, std::int64_t out, std::int64_t kernel, std::int64_t stride,
    const WeightLoader& weights)
{
    // With a kernel of at most two strides, an output column gets input from its own column and
    // the one before, and from no other. forward_streaming relies on this, and on an overlap that
    // is not negative.
    if (kernel < stride || kernel > 2 * stride)
        runtime::failTensor("Mimi: a transposed convolution of kernel " + std::to_string(kernel) + " and stride "
            + std::to_string(stride) + " is not supported");
    ConvTranspose1d conv;
    // The plain weight is kept beside the packed one because forward hands it to convTranspose1d,
    // while forward_streaming uses the packed product.
    conv.weight_ = contiguousF32(weights.get("weight", {in, out, kernel}));
    conv.bias_ = optional_bias(weights, out, true);
    conv.kernel_size_ = kernel;
    conv.stride_ = stride;
    const float* w = std::as_const(conv.weight_).data<float>();
    // Each pair of output channel and kernel offset becomes one product row, row = o·kernel + j.
    // No bias is packed: two such rows can add into one output, so forward_streaming adds the bias
    // once, after that sum.
    conv.product_ = PackedProduct::pack(out * kernel, 1, in,
        [&](std::int64_t row, std::int64_t, std::int64_t c) { return w[c * out * kernel + row]; });
    return conv;
}

// Trims overlap / 2 outputs at the start, so kernel 12 and stride 6 lose 3. forward_streaming
// instead keeps the start and holds back the end, so the samples of the two paths are not aligned
// with each other.
Tensor ConvTranspose1d::forward(ThreadPool& pool, const Tensor& x) const
{
    std::int64_t overlap = kernel_size_ - stride_;
    return convTranspose1d(pool, x, weight_, bias_,
        {.padding = overlap / 2, .outputPadding = overlap % 2, .stride = stride_});
}

// Returns stride output columns per input column and leaves the last overlap columns, which still
// lack the next input's share, in the state. If activated is given, it receives the ELU of the
// output while y itself stays unactivated, because the residual block needs both.
Tensor ConvTranspose1d::forward_streaming(ThreadPool& pool, const Tensor& input, StreamingConvTr1dState& state,
    Tensor* activated) const
{
    std::int64_t in = weight_.dim(0), out = weight_.dim(1);
    if (input.rank() != 3 || input.dim(1) != in)
        runtime::failTensor("Mimi: transposed convolution input of shape " + shapeText(input.shape())
            + " does not have " + std::to_string(in) + " channels");
    std::int64_t batch = input.dim(0), columns = input.dim(2), k = kernel_size_, s = stride_, overlap = k - s;
    if (state.tail.rank() != 3 || state.tail.dim(0) != batch || state.tail.dim(1) != out || state.tail.dim(2) != overlap)
        runtime::failTensor("Mimi: a transposed convolution tail of shape " + shapeText(state.tail.shape())
            + " for input " + shapeText(input.shape()));
    Tensor y = Tensor::empty(runtime::DType::F32, {batch, out, columns * s});
    if (activated)
        *activated = Tensor::empty(runtime::DType::F32, y.shape());
    // Without new columns there is no last column to take a tail from, so the old tail stays in
    // the state.
    if (columns == 0)
        return y;
    const Tensor x = contiguousF32(input);
    const Tensor tail = contiguousF32(state.tail);
    // The new tail needs its own memory: the item with column 0 reads the old tail while another
    // item may be writing the new one for the same channel. The state is replaced after all items
    // are done.
    Tensor next_tail = Tensor::empty(runtime::DType::F32, tail.shape());
    std::vector<float> bias = bias_values(bias_);
    const float* xs = x.data<float>();
    const float* tails = tail.data<float>();
    float* next_tails = next_tail.data<float>();
    float* ys = y.data<float>();
    float* es = activated ? activated->data<float>() : nullptr;
    const ProductKernel& kernel = product_kernel();
    // Work items: a block of input columns by a group of output channels whose kernel rows
    // fill whole panels. Each item computes the kernel rows z of its columns and of the column
    // before them; with k ≤ 2s only that column reaches into a column's outputs: output
    // t·s + j = (z[j][t] + z[s + j][t − 1]) + bias, the carried tail standing for column −1.
    // Every z value is one sum in a fixed order, so items and calls agree on shared columns.
    constexpr std::int64_t block = 128;
    constexpr std::int64_t rows_per_panel = PackedProduct::panel_rows;
    // The smallest number of channels whose k rows each fill whole panels, doubled until an item
    // spans at least four panels. For example, with 16-row panels and k = 12, lcm 48 gives 4
    // channels and 48 rows, which is under 64, so the group becomes 8 channels and 96 rows.
    std::int64_t group = std::lcm(k, rows_per_panel) / k;
    while (group * k < 4 * rows_per_panel)
        group *= 2;
    std::int64_t group_count = (out + group - 1) / group, blocks = (columns + block - 1) / block;
    pool.runChunks(batch * blocks * group_count, 1, [&](std::int64_t begin, std::int64_t end) {
        std::vector<float> z;
        for (std::int64_t item = begin; item < end; ++item) {
            // Items are numbered by batch row, then column block, then channel group, with the
            // group changing fastest. Items write disjoint ranges of outputs, so they need no
            // locking.
            std::int64_t n = item / (blocks * group_count), t0 = item / group_count % blocks * block;
            std::int64_t o0 = item % group_count * group, o1 = std::min(out, o0 + group);
            // Starts one column early to have the neighbour's contribution at hand: the block at
            // 128 computes columns from 127. The block at 0 has no such column and uses the
            // carried tail.
            std::int64_t t1 = std::min(columns, t0 + block), first = std::max<std::int64_t>(t0 - 1, 0);
            std::int64_t width = t1 - first;
            z.resize(static_cast<std::size_t>((o1 - o0) * k * width));
            const float* from = xs + n * in * columns;
            // The first panel index divides exactly because a group fills whole panels. The last
            // group can have fewer channels and end inside a panel, hence the rounding up of the
            // panel count.
            product_.apply_panels(o0 * k / rows_per_panel, ((o1 - o0) * k + rows_per_panel - 1) / rows_per_panel,
                from + first, columns, width, z.data(), width, kernel);
            for (std::int64_t o = o0; o < o1; ++o) {
                std::int64_t unit = n * out + o;
                float b = bias.empty() ? 0.0f : bias[static_cast<std::size_t>(o)];
                // Row j of the channel's z at column t is own[j·width + t − first].
                const float* own = z.data() + (o - o0) * k * width;
                const float* carried_on = own + s * width;
                const float* carried = tails + unit * overlap;
                float* target = ys + unit * columns * s;
                for (std::int64_t j = 0; j < s; ++j) {
                    const float* row = own + j * width;
                    float* column = target + j;
                    // Reached when the kernel is shorter than two strides. With kernel 8 and
                    // stride 5 the overlap is 3, so offsets 3 and 4 get nothing from the previous
                    // column, and a zero takes its place in the sum.
                    if (j >= overlap) {
                        for (std::int64_t t = t0; t < t1; ++t)
                            column[t * s] = (row[t - first] + 0.0f) + b;
                        continue;
                    }
                    const float* previous = carried_on + j * width;
                    std::int64_t t = t0;
                    if (t == 0) {
                        column[0] = (row[0] + carried[j]) + b;
                        ++t;
                    }
                    for (; t < t1; ++t)
                        column[t * s] = (row[t - first] + previous[t - 1 - first]) + b;
                }
                // The block holding the last input column writes the tail. It is stored without
                // bias, which the next call adds when it completes these outputs.
                if (t1 == columns)
                    for (std::int64_t j = 0; j < overlap; ++j)
                        next_tails[unit * overlap + j] = carried_on[j * width + columns - 1 - first];
                // The item's outputs for one channel are contiguous in time, so they can be
                // activated here, right after they are written, without another pass over the
                // tensor.
                if (es)
                    kernel.elu(target + t0 * s, es + unit * columns * s + t0 * s, (t1 - t0) * s);
            }
        }
    });
    state.tail = next_tail;
    return y;
}

// Narrows to half the width with a kernel of 3, then widens again with a kernel of 1. The second
// convolution sees one column at a time, which is why the streaming state covers only the first.
ResidualBlock ResidualBlock::load(std::int64_t dim, const WeightLoader& weights)
{
    ResidualBlock block;
    block.conv1_ = Conv1d::load(dim, dim / 2, 3, weights.pushPrefix("1.conv"));
    block.conv2_ = Conv1d::load(dim / 2, dim, 1, weights.pushPrefix("3.conv"));
    return block;
}

Tensor ResidualBlock::forward(ThreadPool& pool, const Tensor& x) const
{
    return add(x, conv2_.forward(pool, elu1(pool, conv1_.forward(pool, elu1(pool, x)))));
}

// Folds the activations and the skip connection of forward into the convolutions' epilogues. If
// activated is given it must be the ELU of x. The result already has the activation named by
// after, so the caller must not apply it again.
Tensor ResidualBlock::forward_streaming(ThreadPool& pool, const Tensor& x, StreamingResBlockState& state,
    Activation after, const Tensor* activated) const
{
    // The state of conv1 holds activated columns, not columns of x. Each call must therefore
    // activate its input before joining it to them.
    Tensor h = conv1_.forward_streaming(pool, activated ? *activated : elu1(pool, x), state.conv1,
        {.activation = Activation::elu});
    // The skip connection adds x itself, not its activated form, so both versions of the
    // transposed convolution's output are needed here.
    return conv2_.forward(pool, h, {.activation = after}, &x);
}

SEANetDecoder SEANetDecoder::load(const WeightLoader& weights)
{
    SEANetDecoder decoder;
    decoder.init_conv_ = Conv1d::load(512, 512, 7, weights.pushPrefix("model.0.conv"));
    for (const StageShape& stage : stage_shapes)
        decoder.stages_.push_back({ConvTranspose1d::load(stage.in, stage.out, stage.kernel, stage.stride,
                                       weights.pushPrefix(stage.convtr)),
            ResidualBlock::load(stage.out, weights.pushPrefix(stage.block))});
    decoder.final_conv_ = Conv1d::load(64, 1, 3, weights.pushPrefix("model.11.conv"));
    return decoder;
}

// Each stage ends with an ELU, also when it has no residual block, and so final_conv works on
// activated input. forward_streaming keeps this order but takes the activations from epilogues.
Tensor SEANetDecoder::forward(ThreadPool& pool, const Tensor& input) const
{
    Tensor x = elu1(pool, init_conv_.forward(pool, input));
    for (const SEANetStage& stage : stages_) {
        x = stage.convtr.forward(pool, x);
        if (stage.block)
            x = stage.block->forward(pool, x);
        x = elu1(pool, x);
    }
    return final_conv_.forward(pool, x);
}

Tensor SEANetDecoder::forward_streaming(ThreadPool& pool, const Tensor& input, StreamingSEANetState& state) const
{
    // The state vectors are indexed by stage below, so their sizes are checked before any part of
    // the state moves on.
    if (state.convtr.size() != stages_.size() || state.res_blocks.size() != stages_.size())
        runtime::failTensor("Mimi: a SEANet state of " + std::to_string(state.convtr.size()) + " stages");
    Tensor x = init_conv_.forward_streaming(pool, input, state.init_conv, {.activation = Activation::elu});
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        if (!stages_[i].block) {
            x = elu1(pool, stages_[i].convtr.forward_streaming(pool, x, state.convtr[i]));
            continue;
        }
        // The transposed convolution fills both tensors in one pass: y for the skip connection and
        // activated for the block's first convolution.
        Tensor activated;
        Tensor y = stages_[i].convtr.forward_streaming(pool, x, state.convtr[i], &activated);
        x = stages_[i].block->forward_streaming(pool, y, state.res_blocks[i], Activation::elu, &activated);
    }
    return final_conv_.forward_streaming(pool, x, state.final_conv);
}

namespace {

// Treats a linear layer as a product with a single tap, so positions run along the columns as in
// the convolutions and the data needs no transposing between the layers.
PackedProduct pack_linear(const WeightLoader& weights, std::int64_t in, std::int64_t out)
{
    const Tensor weight = contiguousF32(weights.get("weight", {out, in}));
    const float* w = weight.data<float>();
    return PackedProduct::pack(out, 1, in, [&](std::int64_t o, std::int64_t, std::int64_t c) { return w[o * in + c]; });
}

// x [B, in, N] -> [B, out, N] through the epilogue, whose residual (if any) is [B, out, N].
Tensor linear_columns(ThreadPool& pool, const PackedProduct& product, const Tensor& x, Epilogue epilogue = {},
    const Tensor* residual = nullptr)
{
    // Both x and the residual are addressed by raw offsets per batch row, so they must be dense
    // F32.
    std::int64_t in = product.channels(), out = product.rows();
    if (x.rank() != 3 || x.dim(1) != in)
        runtime::failTensor("Mimi: linear input of shape " + shapeText(x.shape()) + " does not have " + std::to_string(in)
            + " features");
    std::int64_t batch = x.dim(0), count = x.dim(2);
    Tensor y = Tensor::empty(runtime::DType::F32, {batch, out, count});
    for (std::int64_t n = 0; n < batch; ++n) {
        if (residual) {
            epilogue.residual = residual->data<float>() + n * out * count;
            epilogue.ldr = count;
        }
        product.apply(pool, x.data<float>() + n * in * count, count, count, y.data<float>() + n * out * count, count,
            epilogue);
    }
    return y;
}

// Turns the interleaved feature pairs of one head's `rows` [dim, ld] (columns [0, count)
// at positions offset …) by the rotary table, as RotaryEmbedding::forward does.
void rotate_head(const RotaryEmbedding& rope, float* rows, std::int64_t ld, std::int64_t dim, std::int64_t count,
    std::int64_t offset)
{
    // The tables hold half values per position, so the row for position p starts at p·half.
    // Starting at offset lets cached and new positions share one numbering; check_attention_input
    // makes sure that the last position is in the table.
    std::int64_t half = dim / 2;
    const float* cosines = rope.cos().data<float>() + offset * half;
    const float* sines = rope.sin().data<float>() + offset * half;
    for (std::int64_t i = 0; i < half; ++i) {
        float* even = rows + 2 * i * ld;
        float* odd = even + ld;
        for (std::int64_t n = 0; n < count; ++n) {
            float cosine = cosines[n * half + i], sine = sines[n * half + i];
            // Both old values are read before either is overwritten, since each new value depends
            // on both. The pair (1, 0) becomes (cosine, sine).
            float e = even[n], o = odd[n];
            even[n] = e * cosine - o * sine;
            odd[n] = e * sine + o * cosine;
        }
    }
}

// Rows [count, wider_stride] holding the first `used` values of each row of `rows` [count, stride].
std::vector<float> widened_rows(const std::vector<float>& rows, std::int64_t count, std::int64_t stride,
    std::int64_t used, std::int64_t wider_stride)
{
    // The vector starts out zeroed, so the places after the used values are zero until new
    // positions fill them.
    std::vector<float> wider(static_cast<std::size_t>(count * wider_stride));
    for (std::int64_t f = 0; f < count && used > 0; ++f)
        std::copy_n(rows.data() + f * stride, used, wider.data() + f * wider_stride);
    return wider;
}

}

DecoderTransformerLayer DecoderTransformerLayer::load(std::int64_t width, const WeightLoader& weights)
{
    DecoderTransformerLayer layer;
    layer.norm1_ = LayerNorm::create(width, weights.pushPrefix("norm1"), 1e-5).value();
    layer.norm2_ = LayerNorm::create(width, weights.pushPrefix("norm2"), 1e-5).value();
    layer.in_proj_ = pack_linear(weights.pushPrefix("self_attn.in_proj"), width, 3 * width);
    layer.out_proj_ = pack_linear(weights.pushPrefix("self_attn.out_proj"), width, width);
    layer.linear1_ = pack_linear(weights.pushPrefix("linear1"), width, 4 * width);
    layer.linear2_ = pack_linear(weights.pushPrefix("linear2"), 4 * width, width);
    layer.layer_scale_1_ = contiguousF32(weights.get("layer_scale_1.scale", {width}));
    layer.layer_scale_2_ = contiguousF32(weights.get("layer_scale_2.scale", {width}));
    // The head count is fixed, so the width has to be a multiple of 8. Otherwise heads times head
    // size is less than the width, and forward rejects its input: a width of 1020 would give 8 ·
    // 127 = 1016.
    layer.num_heads_ = 8;
    layer.head_dim_ = width / 8;
    return layer;
}

namespace {

// One attention call's sizes: `count` new positions after `offset` cached ones, in a cache with room
// for `capacity` positions per row.
struct AttentionSpan {
    // The capacity, and with it key_stride, has no meaning until grow_cache has set it. From then
    // on offset + count is at most capacity.
    std::int64_t batch, heads, dim, count, offset, capacity;
    std::int64_t width() const { return heads * dim; }
    // Key rows are 16 values longer than the room, so that a power-of-two room does not make the
    // feature rows of one head share cache sets.
    std::int64_t key_stride() const { return capacity + 16; }
};

// Block by block, the first block that reaches past the rotary table fails, before the cache is touched.
void check_attention_input(const Tensor& x, std::int64_t width, const RotaryEmbedding& rope,
    const AttentionCache* cache, std::int64_t block)
{
    if (x.rank() != 3 || x.dim(1) != width)
        runtime::failTensor("Mimi: transformer input of shape " + shapeText(x.shape()) + " is not [batch, "
            + std::to_string(width) + ", positions]");
    std::int64_t batch = x.dim(0), count = x.dim(2);
    std::int64_t offset = cache ? cache->positions : 0;
    // The batch size matters only while positions are cached. After clear_caches the next call may
    // bring another number of rows, and grow_cache adapts the vectors.
    if (cache && cache->positions > 0 && static_cast<std::int64_t>(cache->keys.size()) != batch)
        runtime::failTensor("Mimi: a transformer cache of " + std::to_string(cache->keys.size())
            + " batch rows for input " + shapeText(x.shape()));
    // The step must be above zero or the loop would not end. The error names the length at the
    // first block that does not fit: with a table of 100, 80 cached positions, 48 new ones and
    // blocks of 16, the ends are 96 and 112, so it reports 112.
    for (std::int64_t start = 0; start < count; start += block) {
        std::int64_t end = offset + std::min(count, start + block);
        if (end > rope.max_seq_len())
            runtime::failTensor("Sequence length " + std::to_string(end) + " exceeds max "
                + std::to_string(rope.max_seq_len()));
    }
}

// Grows the rows of `kept` to room for span.count more positions and sets span.capacity. Per batch
// row: keys by feature rows [width, key_stride], values by head and position [heads, capacity, dim].
// A cache kept across calls starts with room for 64 frames of 16 positions and doubles up to the
// rotary table.
void grow_cache(AttentionCache& kept, AttentionSpan& span, std::int64_t max_positions, bool kept_across_calls)
{
    kept.keys.resize(static_cast<std::size_t>(span.batch));
    kept.values.resize(static_cast<std::size_t>(span.batch));
    std::int64_t positions = span.offset + span.count;
    std::int64_t capacity = kept.key_capacity;
    // Doubling keeps the number of copies low over a long stream. With room for 1024, 1020 cached
    // and 16 new positions, the need of 1036 leads to 2048, cut to the table size if that is
    // smaller but not below 1036. A cache for one call gets exactly what it needs.
    if (positions > capacity)
        capacity = kept_across_calls ? std::min(std::max({positions, 2 * capacity, std::int64_t{1024}}),
                                           std::max(positions, max_positions))
                                     : positions;
    span.capacity = capacity;
    std::int64_t width = span.width(), key_stride = span.key_stride();
    // A differing size marks rows laid out for another room. Cached positions are copied over to
    // the new stride; with none cached, fresh zeros do. Rows of the right size are reused as they
    // are.
    for (std::vector<float>& rows : kept.keys)
        if (static_cast<std::int64_t>(rows.size()) != width * key_stride)
            rows = span.offset > 0 ? widened_rows(rows, width, kept.key_capacity + 16, span.offset, key_stride)
                                   : std::vector<float>(static_cast<std::size_t>(width * key_stride));
    for (std::vector<float>& rows : kept.values)
        if (static_cast<std::int64_t>(rows.size()) != width * capacity)
            rows = span.offset > 0
                ? widened_rows(rows, span.heads, kept.key_capacity * span.dim, span.offset * span.dim, capacity * span.dim)
                : std::vector<float>(static_cast<std::size_t>(width * capacity));
    // Set last because the copies above still need the old room to find the old rows.
    kept.key_capacity = capacity;
}

// Per batch row and head: turns the queries and keys of qkv [B, 3·width, count] in place and puts
// the new keys and values in the cache.
void cache_turned_keys(ThreadPool& pool, Tensor& qkv, const RotaryEmbedding& rope, AttentionCache& kept,
    const AttentionSpan& span)
{
    // The queries and keys are turned in place, so this must run exactly once per qkv, and before
    // attend reads the queries. Each batch row and head has its own ranges in qkv and in the
    // cache, which lets them run in parallel.
    std::int64_t heads = span.heads, dim = span.dim, width = span.width(), count = span.count, offset = span.offset;
    std::int64_t key_stride = span.key_stride();
    pool.runChunks(span.batch * heads, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t unit = begin; unit < end; ++unit) {
            std::int64_t n = unit / heads, head = unit % heads;
            float* queries = qkv.data<float>() + (n * 3 * width + head * dim) * count;
            float* new_keys = queries + width * count;
            const float* new_values = new_keys + width * count;
            rotate_head(rope, queries, count, dim, count, offset);
            rotate_head(rope, new_keys, count, dim, count, offset);
            float* key_rows = kept.keys[static_cast<std::size_t>(n)].data() + head * dim * key_stride;
            float* value_rows = kept.values[static_cast<std::size_t>(n)].data() + (head * span.capacity + offset) * dim;
            // Keys stay in feature rows and the new ones are appended to each row at offset.
            // Values are transposed to one row per position. These are the layouts in which the
            // two products in attend read them.
            for (std::int64_t d = 0; d < dim; ++d) {
                std::copy_n(new_keys + d * count, count, key_rows + d * key_stride + offset);
                for (std::int64_t p = 0; p < count; ++p)
                    value_rows[p * dim + d] = new_values[d * count + p];
            }
        }
    });
}

// The attended values [B, width, count] of the queries in qkv over the cached keys and values. Per
// head and tile of at most 64 queries of one block: scores [tile, visible keys] = queriesᵀ · keys,
// softmax over the keys, then the tile's outputs = scores · values.
Tensor attend(ThreadPool& pool, const Tensor& qkv, const AttentionCache& kept, const AttentionSpan& span,
    std::int64_t block)
{
    std::int64_t heads = span.heads, dim = span.dim, width = span.width(), count = span.count, offset = span.offset;
    std::int64_t key_stride = span.key_stride(), capacity = span.capacity;
    std::int64_t blocks = (count + block - 1) / block;
    // A streaming block of 16 is one tile. A whole sequence of 160 positions as one block is split
    // into tiles of 64, 64 and 32, which bounds the score buffers and gives the pool more units to
    // share out.
    std::int64_t tile = std::min<std::int64_t>(block, 64);
    std::int64_t tiles = (block + tile - 1) / tile;
    const ProductKernel& kernel = product_kernel();
    const runtime::KernelTable& kernels = runtime::kernels();
    float scale = 1.0f / std::sqrt(static_cast<float>(dim));
    Tensor attended = Tensor::empty(runtime::DType::F32, {span.batch, width, count});
    for (std::int64_t n = 0; n < span.batch; ++n) {
        const float* key_rows = kept.keys[static_cast<std::size_t>(n)].data();
        const float* value_rows = kept.values[static_cast<std::size_t>(n)].data();
        const float* queries = qkv.data<float>() + n * 3 * width * count;
        float* out = attended.data<float>() + n * width * count;
        pool.runChunks(heads * blocks * tiles, 1, [&](std::int64_t begin, std::int64_t end) {
            std::vector<float> queries_tile, scores, outputs;
            for (std::int64_t unit = begin; unit < end; ++unit) {
                std::int64_t head = unit / (blocks * tiles), index = unit / tiles % blocks;
                std::int64_t first = index * block + unit % tiles * tile;
                std::int64_t block_end = std::min(count, (index + 1) * block);
                // Tiles are counted as if each block were full, so a shorter last block leaves
                // some tiles without queries.
                if (first >= block_end)
                    continue;
                // A query sees the cached positions and its own block to the end, later positions
                // in the block included, but no later block. With 32 cached and blocks of 16, the
                // second block ends at 32 and sees 64 keys. Because the visible keys are a prefix,
                // no mask is needed.
                std::int64_t length = std::min(tile, block_end - first), visible = offset + block_end;
                queries_tile.resize(static_cast<std::size_t>(length * dim));
                // The queries lie in feature rows, while the product wants one row per query, so
                // the tile is gathered here and its outputs are scattered back in the same way
                // below.
                for (std::int64_t d = 0; d < dim; ++d)
                    for (std::int64_t i = 0; i < length; ++i)
                        queries_tile[static_cast<std::size_t>(i * dim + d)] = queries[(head * dim + d) * count + first + i];
                scores.resize(static_cast<std::size_t>(length * visible));
                kernel.rows(queries_tile.data(), dim, length, dim, key_rows + head * dim * key_stride, key_stride,
                    visible, scores.data(), visible);
                for (std::int64_t i = 0; i < length; ++i) {
                    float* line = scores.data() + i * visible;
                    // Scaling by one over the root of the head size has to come before the
                    // softmax, which would otherwise sharpen as heads get wider.
                    for (std::int64_t key = 0; key < visible; ++key)
                        line[key] *= scale;
                    kernels.softmaxPrefix(line, visible, visible);
                }
                outputs.resize(static_cast<std::size_t>(length * dim));
                kernel.rows(scores.data(), visible, length, visible, value_rows + head * capacity * dim, dim, dim,
                    outputs.data(), dim);
                for (std::int64_t d = 0; d < dim; ++d)
                    for (std::int64_t i = 0; i < length; ++i)
                        out[(head * dim + d) * count + first + i] = outputs[static_cast<std::size_t>(i * dim + d)];
            }
        });
    }
    return attended;
}

}

// Runs attention and then the feed-forward part, each on normalised input and added to what came
// in. The block sets how many positions see each other, and a null cache makes the call stand
// alone.
Tensor DecoderTransformerLayer::forward(ThreadPool& pool, const Tensor& input, const RotaryEmbedding& rope,
    AttentionCache* cache, std::int64_t block) const
{
    const Tensor x = contiguousF32(input);
    check_attention_input(x, num_heads_ * head_dim_, rope, cache, block);
    AttentionSpan span{.batch = x.dim(0), .heads = num_heads_, .dim = head_dim_, .count = x.dim(2),
        .offset = cache ? cache->positions : 0, .capacity = 0};
    // qkv [B, 3·width, count]: queries, keys and values by feature rows.
    Tensor qkv = linear_columns(pool, in_proj_, norm1_.forward_columns(pool, x).value());
    // Without a caller's cache a local one takes its place, so both cases run the same code and
    // the local one is dropped on return.
    AttentionCache local;
    AttentionCache& kept = cache ? *cache : local;
    // This has to come before the next two steps, which address the cache by the capacity it
    // writes into span.
    grow_cache(kept, span, rope.max_seq_len(), cache != nullptr);
    cache_turned_keys(pool, qkv, rope, kept, span);
    kept.positions = span.offset + span.count;
    Tensor attended = attend(pool, qkv, kept, span, block);
    // x1 = x + out_proj(attended)·scale₁, then x1 + linear2(GELU(linear1(norm2(x1))))·scale₂.
    Tensor x1 = linear_columns(pool, out_proj_, attended, {.scale = layer_scale_1_.data<float>()}, &x);
    Tensor hidden = linear_columns(pool, linear1_, norm2_.forward_columns(pool, x1).value(), {.activation = Activation::gelu});
    return linear_columns(pool, linear2_, hidden, {.scale = layer_scale_2_.data<float>()}, &x1);
}

DecoderTransformer DecoderTransformer::load(const MimiConfig& config, const WeightLoader& weights)
{
    DecoderTransformer transformer;
    // The table is built for one head's size, the same width / 8 that the layers use. Its length,
    // max_positions, limits how many positions a stream can hold before its cache has to be
    // cleared.
    transformer.rope_ = RotaryEmbedding::create(config.hidden_size / 8, config.max_positions, 10000.0f).value();
    for (std::int64_t i = 0; i < config.num_layers; ++i)
        transformer.layers_.push_back(DecoderTransformerLayer::load(config.hidden_size,
            weights.pushPrefix("decoder_transformer").pushPrefix("transformer.layers." + std::to_string(i))));
    transformer.caches_.resize(transformer.layers_.size());
    return transformer;
}

// Takes the whole sequence as a single block, so each position attends to all the others, and
// leaves the caches alone. The minimum of 1 keeps the block above zero for an empty sequence.
Tensor DecoderTransformer::forward_columns(ThreadPool& pool, const Tensor& input) const
{
    Tensor x = input;
    for (const DecoderTransformerLayer& layer : layers_)
        x = layer.forward(pool, x, rope_, nullptr, std::max<std::int64_t>(x.dim(2), 1));
    return x;
}

// Appends the input's positions to each layer's cache. A call should bring whole blocks: 24
// positions in blocks of 16 leave the last 8 without sight of the 8 that follow in the next call.
Tensor DecoderTransformer::forward_streaming_columns(ThreadPool& pool, const Tensor& input, std::int64_t block)
{
    Tensor x = input;
    for (std::size_t i = 0; i < layers_.size(); ++i)
        x = layers_[i].forward(pool, x, rope_, &caches_[i], block);
    return x;
}

// Accepts and returns [batch, positions, width], swapping to the column layout used inside and
// back again.
Tensor DecoderTransformer::forward(ThreadPool& pool, const Tensor& input) const
{
    return swap_last_axes(forward_columns(pool, swap_last_axes(input)));
}

Tensor DecoderTransformer::forward_streaming(ThreadPool& pool, const Tensor& input, std::int64_t block)
{
    return swap_last_axes(forward_streaming_columns(pool, swap_last_axes(input), block));
}

// The old numbers can stay because attention reads only positions below offset plus the block's
// end, and those have been rewritten by then.
void DecoderTransformer::clear_caches()
{
    // The positions go; the room stays for the next utterance.
    for (AttentionCache& cache : caches_)
        cache.positions = 0;
}

}

namespace {

void check_latents(const Tensor& latents, std::int64_t latent_dim)
{
    if (latents.rank() != 3 || latents.dim(2) != latent_dim)
        runtime::failTensor("Mimi: latents of shape " + shapeText(latents.shape()) + " are not [batch, frames, "
            + std::to_string(latent_dim) + "]");
}

float largest(const Tensor& tensor)
{
    return summarise(tensor).max;
}

}

Result<MimiDecoder> MimiDecoder::create(const MimiConfig& config, const WeightLoader& weights)
{
    return runtime::attempt([&] {
        MimiDecoder decoder;
        decoder.config_ = config;
        // With a kernel of 1 and no bias this is a linear map of each frame, so streaming needs no
        // carried columns for it.
        decoder.output_proj_ = mimi::Conv1d::load(config.latent_dim, config.hidden_size, 1,
            weights.pushPrefix("quantizer.output_proj"), false);
        decoder.decoder_transformer_ = mimi::DecoderTransformer::load(config, weights);
        // The weight has one 32-tap kernel per channel, and the group count equals the channel
        // count, so channels are upsampled separately by 16. The tail size in init_streaming_state
        // follows from these two numbers.
        decoder.upsample_ = StreamableConvTranspose1d::from_parts(
            weights.pushPrefix("upsample.convtr.convtr").get("weight", {config.hidden_size, 1, 32}), std::nullopt, 16,
            config.hidden_size).value();
        decoder.seanet_ = mimi::SEANetDecoder::load(weights.pushPrefix("decoder"));
        return decoder;
    });
}

Result<runtime::Done> MimiDecoder::log_tensor_stats(const std::string& name, const Tensor& tensor)
{
    return runtime::attempt([&] {
        // The summary is computed on each call before trace gets the text, so each logged tensor
        // costs a full pass over its values.
        Summary s = summarise(tensor);
        trace("[Mimi] " + name + ": mean=" + fixed(s.mean, 4) + ", std=" + fixed(s.std, 4) + ", range="
            + range_text(s.min, s.max, 4));
        return runtime::Done{};
    });
}

Tensor MimiDecoder::project(ThreadPool& pool, const Tensor& latents) const
{
    check_latents(latents, config_.latent_dim);
    // No frames give an empty tensor that still has hidden_size channels, so later shape checks
    // hold.
    if (latents.dim(1) == 0)
        return Tensor::zeros(runtime::DType::F32, {latents.dim(0), config_.hidden_size, 0});
    return output_proj_.forward(pool, transpose(latents, 1, 2));
}

// Decodes a complete utterance with the transformer seeing past and future positions, so its
// samples differ from those of the streaming calls. It uses neither the attention cache nor a
// carried state. The final squeeze drops the single audio channel.
Result<Tensor> MimiDecoder::forward(ThreadPool& pool, const Tensor& latents) const
{
    return runtime::attempt([&] {
        check_latents(latents, config_.latent_dim);
        Tensor x = transpose(latents, 1, 2);
        trace("[Mimi] after input transpose: " + dims_text(x.shape()));
        x = output_proj_.forward(pool, x);
        log_tensor_stats("output_proj", x).value();
        x = upsample_.forward(pool, x).value();
        log_tensor_stats("upsample", x).value();
        trace("[Mimi] post-upsample shape: " + dims_text(x.shape()));
        x = decoder_transformer_.forward_columns(pool, x);
        log_tensor_stats("decoder_transformer", x).value();
        trace("[Mimi] pre-seanet shape: " + dims_text(x.shape()));
        x = seanet_.forward(pool, x);
        log_tensor_stats("seanet_output", x).value();
        return squeeze(x, 1);
    });
}

// The sizes repeat those of the loaded layers. Convolutions carry kernel − 1 columns: 7 gives 6
// and 3 gives 2. Transposed convolutions carry kernel − stride: 12 − 6, 10 − 5 and 8 − 4. The
// channel counts are those entering a convolution but leaving a transposed one.
Result<mimi::StreamingSEANetState> MimiDecoder::init_seanet_state(std::int64_t batch) const
{
    return runtime::attempt([&] {
        mimi::StreamingSEANetState state;
        state.init_conv = mimi::StreamingConv1dState::create(batch, 512, 6);
        state.convtr = {mimi::StreamingConvTr1dState::create(batch, 256, 6),
            mimi::StreamingConvTr1dState::create(batch, 128, 5), mimi::StreamingConvTr1dState::create(batch, 64, 4)};
        state.res_blocks = {{mimi::StreamingConv1dState::create(batch, 256, 2)},
            {mimi::StreamingConv1dState::create(batch, 128, 2)}, {mimi::StreamingConv1dState::create(batch, 64, 2)}};
        state.final_conv = mimi::StreamingConv1dState::create(batch, 64, 2);
        return state;
    });
}

// Covers the upsampling and the SEANet but not the attention cache, so starting an utterance also
// takes a call to reset_decoder_cache.
Result<StreamingMimiState> MimiDecoder::init_streaming_state(std::int64_t batch) const
{
    return runtime::attempt([&] {
        StreamingMimiState state;
        state.upsample = mimi::StreamingConvTr1dState::create(batch, config_.hidden_size, 32 - 16);
        state.seanet = init_seanet_state(batch).value();
        return state;
    });
}

void MimiDecoder::reset_decoder_cache()
{
    decoder_transformer_.clear_caches();
}

Tensor MimiDecoder::decode_frames(ThreadPool& pool, const Tensor& upsampled, mimi::StreamingSEANetState& seanet)
{
    // All frames of the call at once, each frame's 16 positions seeing only the frames up to
    // its own: the samples are those of decoding the frames one at a time.
    Tensor h = decoder_transformer_.forward_streaming_columns(pool, upsampled, upsample_.stride());
    return seanet_.forward_streaming(pool, h, seanet);
}

// The upsampling tail, the attention cache and the SEANet state advance by the same frames and
// must stay in step. As the cache belongs to the decoder, one decoder can serve only one such
// stream at a time, with an unchanged batch size.
Result<Tensor> MimiDecoder::forward_streaming_stateful(ThreadPool& pool, const Tensor& latents,
    StreamingMimiState& state)
{
    return runtime::attempt([&] {
        check_latents(latents, config_.latent_dim);
        // Returns before any state is touched, so an empty call does not disturb the stream.
        if (latents.dim(1) == 0)
            return Tensor::zeros(runtime::DType::F32, {latents.dim(0), 0});
        std::optional<Tensor> tail = state.upsample.tail;
        Tensor upsampled = upsample_.step_with_tail(pool, project(pool, latents), tail).value();
        state.upsample.tail = *tail;
        return squeeze(decode_frames(pool, upsampled, state.seanet), 1);
    });
}

// Uses the streaming convolutions with fresh state but runs the transformer over the whole
// sequence without its cache. Being independent of the cache, it leaves a stream in progress
// undisturbed.
Result<Tensor> MimiDecoder::forward_streaming(ThreadPool& pool, const Tensor& latents) const
{
    return runtime::attempt([&] {
        check_latents(latents, config_.latent_dim);
        std::int64_t batch = latents.dim(0), frames = latents.dim(1);
        trace("[Mimi-Stream] Processing " + std::to_string(frames) + " latent frames");
        Tensor x = project(pool, latents);
        trace("[Mimi-Stream] After output_proj: " + dims_text(x.shape()));
        // An input without frames is an error here, whereas the two methods that use the cache
        // return empty audio for it.
        if (frames == 0)
            runtime::failTensor("No upsampled frames produced");
        // The tail starts out unset and is dropped afterwards, because the call covers the whole
        // utterance.
        std::optional<Tensor> tail;
        Tensor u = upsample_.step_with_tail(pool, x, tail).value();
        Tensor h = decoder_transformer_.forward_columns(pool, u);
        mimi::StreamingSEANetState seanet = init_seanet_state(batch).value();
        Tensor audio = seanet_.forward_streaming(pool, h, seanet);
        trace("[Mimi-Stream] Final audio shape " + dims_text(audio.shape()) + ", max=" + fixed(largest(audio), 4));
        return squeeze(audio, 1);
    });
}

Result<Tensor> MimiDecoder::forward_true_streaming(ThreadPool& pool, const Tensor& latents)
{
    return runtime::attempt([&] {
        check_latents(latents, config_.latent_dim);
        std::int64_t batch = latents.dim(0);
        trace("[Mimi-TrueStream] Processing " + std::to_string(latents.dim(1)) + " latent frames");
        Tensor x = project(pool, latents);
        trace("[Mimi-TrueStream] After output_proj: " + dims_text(x.shape()));
        // Clears the cache that forward_streaming_stateful also uses, so calling this in the
        // middle of such a stream loses that stream's context.
        reset_decoder_cache();
        // Keeps the channel axis, so the squeeze at the end works for an input without frames too.
        Tensor audio = Tensor::zeros(runtime::DType::F32, {batch, 1, 0});
        if (latents.dim(1) > 0) {
            // Works on a reset copy, so the upsampling starts without an earlier tail and the
            // decoder's own member is not the one being stepped.
            StreamableConvTranspose1d upsampling = upsample_;
            upsampling.reset_state();
            mimi::StreamingSEANetState seanet = init_seanet_state(batch).value();
            audio = decode_frames(pool, upsampling.step(pool, x).value().unwrap(), seanet);
        }
        trace("[Mimi-TrueStream] Final audio shape " + dims_text(audio.shape()) + ", max=" + fixed(largest(audio), 4));
        return squeeze(audio, 1);
    });
}

// Decodes the chunk on its own and fades its start in over the end of the previous one. The tail
// is one-dimensional and the fade covers only the first samples of the data, so this is meant for
// a batch of one.
Result<std::pair<Tensor, Tensor>> MimiDecoder::decode_streaming(ThreadPool& pool, const Tensor& latents,
    std::int64_t overlap, const std::optional<Tensor>& previous_tail) const
{
    return runtime::attempt([&] {
        Tensor audio = forward(pool, latents).value();
        std::int64_t length = audio.dim(1);
        Tensor result = audio;
        if (previous_tail) {
            // The fade is limited by the shortest of the old tail, the overlap and the new chunk,
            // so neither buffer is read past its end.
            std::int64_t count = std::min({previous_tail->dim(0), overlap, length});
            if (count > 0) {
                // A longer old tail is lined up by its end: from 10 samples and a count of 4,
                // samples 6 to 9 are used.
                std::vector<float> old_tail = toFloats(narrow(*previous_tail, 0, previous_tail->dim(0) - count, count));
                std::vector<float> samples = toFloats(audio);
                for (std::int64_t i = 0; i < count; ++i) {
                    // The two weights add up to one. With a count of 4 the new audio gets 0, 0.25,
                    // 0.5 and 0.75, so the first sample is entirely the old one and the first
                    // sample after the fade is entirely new.
                    float fade_in = static_cast<float>(i) / static_cast<float>(count);
                    float fade_out = 1.0f - fade_in;
                    auto at = static_cast<std::size_t>(i);
                    samples[at] = old_tail[at] * fade_out + samples[at] * fade_in;
                }
                result = fromFloats(samples, audio.shape());
            }
        }
        // A chunk shorter than the overlap becomes the tail as a whole. The tail is cut from the
        // audio before fading, and its samples also remain at the end of the result.
        std::int64_t kept = std::min(overlap, length);
        Tensor tail = squeeze(narrow(audio, 1, length - kept, kept), 0);
        return std::pair(result, tail);
    });
}

}
