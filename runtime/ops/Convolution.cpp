/*
 * Computes 1-D convolutions and transposed convolutions over [batch, channels, time] tensors,
 * spread over a thread pool. Both entry points validate the operands, make them contiguous F32,
 * and fill the output with the bias or zeros. They then pick a kernel by the shape of the problem,
 * and that kernel adds its products into the output, so the fill has to come first. The forward
 * kernels gather input steps into column matrices or read them directly, while the transposed ones
 * compute scaled columns and scatter them over the output. Work items are cut so that no two
 * running at once write the same output element.
 */
#include "Convolution.h"

#include "Blas.h"
#include "MatrixOps.h"
#include "TensorOps.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmio::runtime::ops {

namespace {

// Time columns per im2col tile: bounds the column buffer of one work item.
constexpr std::int64_t tileColumns = 1024;

// The in and out counts cover all groups. The per-group divisions are exact once the entry points
// have checked divisibility.
struct ConvShape {
    std::int64_t batch, in, out, length, kernel, groups;
    std::int64_t inPerGroup() const { return in / groups; }
    std::int64_t outPerGroup() const { return out / groups; }
};

// Output channels per work item so that the pool has about four items per thread.
std::int64_t channelBlock(ThreadPool& pool, std::int64_t perGroup, std::int64_t otherItems)
{
    std::int64_t wanted = 4 * pool.threadCount();
    // Batch rows and groups alone give enough items, so the channels of a group stay together.
    if (otherItems >= wanted)
        return perGroup;
    std::int64_t blocks = (wanted + otherItems - 1) / otherItems;
    // Rounds up, but not below 8 channels, or the whole group if that is smaller. With 8 threads
    // and 2 other items, 32 items are wanted and 16 blocks result: 256 channels give blocks of 16,
    // while 64 channels would give 4 and are raised to 8.
    return std::max<std::int64_t>(std::min<std::int64_t>(perGroup, 8), (perGroup + blocks - 1) / blocks);
}

void fillBias(float* y, const std::optional<Tensor>& bias, std::int64_t batch, std::int64_t out, std::int64_t length)
{
    // Zeros are needed even without a bias, since the kernels add to y and the fresh tensor holds
    // no defined values.
    if (!bias) {
        std::memset(y, 0, static_cast<std::size_t>(batch * out * length) * sizeof(float));
        return;
    }
    const float* b = bias->data<float>();
    for (std::int64_t n = 0; n < batch; ++n)
        for (std::int64_t c = 0; c < out; ++c) {
            float* row = y + (n * out + c) * length;
            for (std::int64_t t = 0; t < length; ++t)
                row[t] = b[c];
        }
}

// Returns the bias as contiguous F32 values, which fillBias() reads through a plain pointer; no
// bias stays no bias.
std::optional<Tensor> checkedBias(const std::optional<Tensor>& bias, std::int64_t out, const char* operation)
{
    if (!bias)
        return std::nullopt;
    const Tensor values = contiguousF32(*bias);
    if (values.rank() != 1 || values.dim(0) != out)
        failTensor(std::string(operation) + ": bias of shape " + shapeText(values.shape()) + " does not fit "
            + std::to_string(out) + " output channels");
    return values;
}

void checkCommon(const Tensor& x, const Tensor& weight, std::int64_t groups, std::int64_t stride,
    std::int64_t dilation, std::int64_t padding, const char* operation)
{
    if (x.rank() != 3)
        failTensor(std::string(operation) + ": input of shape " + shapeText(x.shape())
            + " is not [batch, channels, time]");
    if (weight.rank() != 3)
        failTensor(std::string(operation) + ": weight of shape " + shapeText(weight.shape()) + " is not rank 3");
    // Also guards later arithmetic: groups and stride are used as divisors.
    if (groups < 1 || stride < 1 || dilation < 1 || padding < 0)
        failTensor(std::string(operation) + ": groups, stride and dilation must be positive and padding not negative");
}

}

// Counts the kernel positions that fit into the padded input. Length 10, kernel 3, padding 1,
// dilation 1 and stride 2 leave a span of 9, hence 9 / 2 + 1 = 5 steps.
std::int64_t conv1dLength(std::int64_t length, std::int64_t kernel, const Conv1dOptions& options)
{
    std::int64_t span = length + 2 * options.padding - options.dilation * (kernel - 1) - 1;
    // A negative span needs its own case: integer division truncates toward zero, so -1 / 2 + 1
    // would claim one output step.
    return span < 0 ? -1 : span / options.stride + 1;
}

// Places the last input step at (length - 1) * stride, adds the reach of the kernel and trims the
// padding from both ends. Length 5, stride 2, padding 1, kernel 3, dilation 1 and output padding 1
// give 8 - 2 + 2 + 1 + 1 = 10. The formula presumes at least one input step.
std::int64_t convTranspose1dLength(std::int64_t length, std::int64_t kernel, const ConvTranspose1dOptions& options)
{
    return (length - 1) * options.stride - 2 * options.padding + options.dilation * (kernel - 1)
        + options.outputPadding + 1;
}

namespace {

// One convolution's operands and sizes, validated: x [B, in, length], the weight, y [B, out, outLength]
// holding the bias.
struct ConvProblem {
    ConvShape shape;
    // Borrowed pointers: the tensors behind xs, ws and y must outlive the problem, which is why
    // the entry points hold them until the kernel returns.
    const float* xs;
    const float* ws;
    float* y;
    std::int64_t outLength, stride, dilation, padding;
    std::int64_t kernel() const { return shape.kernel; }
    std::int64_t inPerGroup() const { return shape.inPerGroup(); }
    std::int64_t outPerGroup() const { return shape.outPerGroup(); }
};

// The output [B, out, outLength] holding the bias, and the problem that adds the convolution into
// it; none when the output is empty.
struct ConvOutput {
    Tensor result;
    std::optional<ConvProblem> problem;
};

// A template because the two option types differ, though both carry the stride, dilation and
// padding copied here.
template <class Options>
ConvOutput biasedOutput(const ConvShape& shape, const Tensor& x, const Tensor& weight, const std::optional<Tensor>& bias,
    std::int64_t outLength, const Options& options)
{
    ConvOutput output{Tensor::empty(DType::F32, {shape.batch, shape.out, outLength}), std::nullopt};
    fillBias(output.result.data<float>(), bias, shape.batch, shape.out, outLength);
    if (outLength > 0 && shape.out > 0)
        output.problem = ConvProblem{shape, x.data<float>(), weight.data<float>(), output.result.data<float>(),
            outLength, options.stride, options.dilation, options.padding};
    return output;
}

// Depthwise: one input channel per output channel, a direct loop.
void conv1dDepthwise(ThreadPool& pool, const ConvProblem& c)
{
    const ConvShape& shape = c.shape;
    std::int64_t s = c.stride, d = c.dilation, p = c.padding, k = c.kernel();
    // With one input and one output channel per group, in and out both equal the group count. A
    // unit, n * out + channel, therefore numbers the rows of x and of y alike.
    pool.runChunks(shape.batch * shape.out, 8, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t unit = begin; unit < end; ++unit) {
            std::int64_t channel = unit % shape.out;
            const float* row = c.xs + unit * shape.length;
            const float* w = c.ws + channel * k;
            float* target = c.y + unit * c.outLength;
            for (std::int64_t t = 0; t < c.outLength; ++t) {
                float total = 0.0f;
                for (std::int64_t kk = 0; kk < k; ++kk) {
                    std::int64_t at = t * s + kk * d - p;
                    // Taps that fall into the padding are skipped, which equals reading zeros
                    // there.
                    if (at >= 0 && at < shape.length)
                        total += w[kk] * row[at];
                }
                target[t] += total;
            }
        }
    });
}

// Rows [rowBegin, rowEnd) of the column tile [cg·k, width] of group g of batch row n
// (input step t·s + kk·d − p, or 0), written from `columns` on.
void im2col(const ConvProblem& c, float* columns, std::int64_t n, std::int64_t g, std::int64_t t0, std::int64_t width,
    std::int64_t rowBegin, std::int64_t rowEnd)
{
    const ConvShape& shape = c.shape;
    std::int64_t s = c.stride, k = c.kernel(), cg = c.inPerGroup();
    for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
        // Rows run through the taps of one channel before the next channel, as the weight does:
        // with k = 3, row 7 is channel 2, tap 1.
        std::int64_t channel = r / k, kk = r % k;
        const float* row = c.xs + (n * shape.in + g * cg + channel) * shape.length;
        float* target = columns + (r - rowBegin) * width;
        // Steps t with 0 <= (t0 + t)·s + offset < length, as the range [first, last).
        std::int64_t offset = t0 * s + kk * c.dilation - c.padding;
        // Rounds -offset / s up to find the first step inside the input. For length 10, s = 2 and
        // offset -3, first is (3 + 1) / 2 = 2, which reads input step 1, and last is 12 / 2 + 1 =
        // 7, whose final step 6 reads input step 9.
        std::int64_t first = offset >= 0 ? 0 : (-offset + s - 1) / s;
        // An offset past the end is handled apart, because the truncating division could otherwise
        // yield one step that does not exist.
        std::int64_t last = offset >= shape.length ? 0 : (shape.length - 1 - offset) / s + 1;
        // Clamping keeps 0 <= first <= last <= width, so the two fills and the copy cover the row
        // exactly once, even when the tile lies wholly in the padding.
        first = std::min(first, width);
        last = std::max(first, std::min(last, width));
        std::fill(target, target + first, 0.0f);
        std::fill(target + last, target + width, 0.0f);
        // Consecutive output steps read consecutive input steps here, so the row is one block
        // copy.
        if (s == 1) {
            std::copy(row + first + offset, row + last + offset, target + first);
        } else {
            for (std::int64_t t = first; t < last; ++t)
                target[t] = row[t * s + offset];
        }
    }
}

// The time tiles of every batch row and group, as work items: item = (n·groups + g)·tiles + tile.
struct ConvTiles {
    std::int64_t tiles, items;
    // The tile count rounds up: 2500 output steps make 3 tiles, of widths 1024, 1024 and 452. The
    // member tiles is declared first because items is computed from it.
    explicit ConvTiles(const ConvProblem& c)
        : tiles((c.outLength + tileColumns - 1) / tileColumns), items(c.shape.batch * c.shape.groups * tiles) {}
    struct Tile {
        std::int64_t n, g, t0, width;
    };
    Tile operator()(const ConvProblem& c, std::int64_t item) const
    {
        // Undoes the item numbering. With 3 tiles and 2 groups, item 10 is tile 1 of group 1 in
        // batch row 1, since (1 * 2 + 1) * 3 + 1 = 10.
        std::int64_t tile = item % tiles, g = (item / tiles) % c.shape.groups, n = item / tiles / c.shape.groups;
        std::int64_t t0 = tile * tileColumns;
        return {n, g, t0, std::min(tileColumns, c.outLength - t0)};
    }
};

// Pointwise: the input already is the column matrix.
void conv1dPointwise(ThreadPool& pool, const ConvProblem& c)
{
    // Relies on the caller's test for kernel 1, stride 1 and no padding: only then is outLength
    // equal to the input length, so that x can be multiplied in place without a column buffer.
    const ConvShape& shape = c.shape;
    std::int64_t cg = c.inPerGroup(), og = c.outPerGroup(), rows = cg * c.kernel();
    for (std::int64_t n = 0; n < shape.batch; ++n)
        for (std::int64_t g = 0; g < shape.groups; ++g)
            parallelSgemm(pool, false, og, c.outLength, cg, c.ws + g * og * rows, rows,
                c.xs + (n * shape.in + g * cg) * shape.length, shape.length,
                c.y + (n * shape.out + g * og) * c.outLength, c.outLength, true);
}

// Few outputs: accumulates shifted input rows, one column row at a time.
void conv1dFewOutputs(ThreadPool& pool, const ConvProblem& c)
{
    const ConvTiles tiles(c);
    std::int64_t og = c.outPerGroup(), rows = c.inPerGroup() * c.kernel();
    pool.runChunks(tiles.items, 1, [&](std::int64_t begin, std::int64_t end) {
        // Holds a single row of the column matrix, not all of them, which suffices because a row
        // is added to all outputs of the group before the next is built.
        std::vector<float> columns(static_cast<std::size_t>(tileColumns));
        for (std::int64_t item = begin; item < end; ++item) {
            const auto [n, g, t0, width] = tiles(c, item);
            for (std::int64_t r = 0; r < rows; ++r) {
                im2col(c, columns.data(), n, g, t0, width, r, r + 1);
                for (std::int64_t o = 0; o < og; ++o) {
                    float w = c.ws[(g * og + o) * rows + r];
                    // Starts at t0, so tiles of the same output row write to separate ranges and
                    // need no locking.
                    float* target = c.y + (n * c.shape.out + g * og + o) * c.outLength + t0;
                    for (std::int64_t t = 0; t < width; ++t)
                        target[t] += w * columns[static_cast<std::size_t>(t)];
                }
            }
        }
    });
}

// Enough tiles: each thread builds and multiplies one tile at a time.
void conv1dTilePerThread(ThreadPool& pool, const ConvProblem& c)
{
    const ConvTiles tiles(c);
    std::int64_t og = c.outPerGroup(), rows = c.inPerGroup() * c.kernel();
    pool.runChunks(tiles.items, 1, [&](std::int64_t begin, std::int64_t end) {
        // Kept outside the item loop so that its storage is reused from tile to tile.
        std::vector<float> columns;
        for (std::int64_t item = begin; item < end; ++item) {
            const auto [n, g, t0, width] = tiles(c, item);
            columns.resize(static_cast<std::size_t>(rows * width));
            im2col(c, columns.data(), n, g, t0, width, 0, rows);
            // The factor 1.0f before the output keeps what y holds, the bias, and adds the product
            // to it.
            sgemm(false, false, og, width, rows, 1.0f, c.ws + g * og * rows, rows, columns.data(), width, 1.0f,
                c.y + (n * c.shape.out + g * og) * c.outLength + t0, c.outLength);
        }
    });
}

// Few tiles: each is built and multiplied by all threads together.
void conv1dSharedTiles(ThreadPool& pool, const ConvProblem& c)
{
    const ConvTiles tiles(c);
    std::int64_t og = c.outPerGroup(), rows = c.inPerGroup() * c.kernel();
    std::vector<float> columns;
    for (std::int64_t item = 0; item < tiles.items; ++item) {
        const ConvTiles::Tile tile = tiles(c, item);
        columns.resize(static_cast<std::size_t>(rows * tile.width));
        // Threads fill separate row ranges of one buffer. The pointer is moved to row begin
        // because im2col() writes its first requested row at the address it is given.
        pool.runChunks(rows, 16, [&](std::int64_t begin, std::int64_t end) {
            im2col(c, columns.data() + begin * tile.width, tile.n, tile.g, tile.t0, tile.width, begin, end);
        });
        // Runs after runChunks() has filled the whole tile, since the product reads all its rows.
        parallelSgemm(pool, false, og, tile.width, rows, c.ws + tile.g * og * rows, rows, columns.data(), tile.width,
            c.y + (tile.n * c.shape.out + tile.g * og) * c.outLength + tile.t0, c.outLength, true);
    }
}

// Adds column (o, kk) of input steps [t0, t0 + width) to output steps t·s + kk·d − p.
void scatterTap(const ConvProblem& c, const float* values, std::int64_t t0, std::int64_t width, float* target,
    std::int64_t kk)
{
    for (std::int64_t t = 0; t < width; ++t) {
        // Input step 3 with stride 2, tap 2, dilation 1 and padding 1 lands on output step 6 + 2 -
        // 1 = 7. Steps trimmed by the padding fall outside the range and are dropped.
        std::int64_t at = (t0 + t) * c.stride + kk * c.dilation - c.padding;
        if (at >= 0 && at < c.outLength)
            target[at] += values[t];
    }
}

// Depthwise transposed: each input row scaled by each kernel tap and scattered.
void convTranspose1dDepthwise(ThreadPool& pool, const ConvProblem& c)
{
    const ConvShape& shape = c.shape;
    std::int64_t k = c.kernel(), length = shape.length;
    // Split by output row, not by tap or time: different taps and input steps add to the same
    // output step, so one row must stay with one thread.
    pool.runChunks(shape.batch * shape.out, 8, [&](std::int64_t begin, std::int64_t end) {
        std::vector<float> scaled(static_cast<std::size_t>(length));
        for (std::int64_t unit = begin; unit < end; ++unit) {
            std::int64_t channel = unit % shape.out;
            const float* row = c.xs + unit * length;
            float* target = c.y + unit * c.outLength;
            for (std::int64_t kk = 0; kk < k; ++kk) {
                float w = c.ws[channel * k + kk];
                for (std::int64_t t = 0; t < length; ++t)
                    scaled[static_cast<std::size_t>(t)] = w * row[t];
                scatterTap(c, scaled.data(), 0, length, target, kk);
            }
        }
    });
}

// Grouped transposed: per block of output channels, columns = wᵀ · x by sgemm, then scattered.
void convTranspose1dGrouped(ThreadPool& pool, const ConvProblem& c)
{
    const ConvShape& shape = c.shape;
    std::int64_t k = c.kernel(), cg = c.inPerGroup(), og = c.outPerGroup(), length = shape.length;
    std::int64_t block = channelBlock(pool, og, shape.batch * shape.groups);
    // Rounds up, and the last block may be smaller: 20 channels in blocks of 8 make 3 blocks of 8,
    // 8 and 4.
    std::int64_t blocksPerGroup = (og + block - 1) / block;
    std::int64_t units = shape.batch * shape.groups * blocksPerGroup;
    std::int64_t weightWidth = og * k;  // one input channel's row of the weight
    pool.runChunks(units, 1, [&](std::int64_t begin, std::int64_t end) {
        std::vector<float> columns;
        for (std::int64_t unit = begin; unit < end; ++unit) {
            // The unit counts blocks fastest, then groups, then batch rows.
            std::int64_t blockIndex = unit % blocksPerGroup;
            std::int64_t g = (unit / blocksPerGroup) % shape.groups;
            std::int64_t n = unit / blocksPerGroup / shape.groups;
            std::int64_t o0 = blockIndex * block;
            std::int64_t channels = std::min(block, og - o0);
            // The weight is laid out as [in, outPerGroup, kernel]. The pointer starts at the
            // block's first output channel, and a stride of weightWidth steps from one input
            // channel to the next.
            const float* w = c.ws + g * cg * weightWidth + o0 * k;
            const float* xg = c.xs + (n * shape.in + g * cg) * length;
            // These tiles cut the input, not the output, and stay within one unit: kernels of
            // neighbouring tiles overlap at the seam, so two threads would add to the same output
            // steps.
            for (std::int64_t t0 = 0; t0 < length; t0 += tileColumns) {
                std::int64_t width = std::min(tileColumns, length - t0);
                // The contents need no clearing, as the product below is computed with a factor of
                // 0 for the old values.
                columns.resize(static_cast<std::size_t>(channels * k * width));
                // columns [channels·k, width] = w_gᵀ · x_g
                sgemm(true, false, channels * k, width, cg, 1.0f, w, weightWidth, xg + t0, length, 0.0f,
                    columns.data(), width);
                for (std::int64_t o = 0; o < channels; ++o) {
                    float* target = c.y + (n * shape.out + g * og + o0 + o) * c.outLength;
                    for (std::int64_t kk = 0; kk < k; ++kk)
                        scatterTap(c, columns.data() + (o * k + kk) * width, t0, width, target, kk);
                }
            }
        }
    });
}

}

// The weight is [out, inPerGroup, kernel]. Throws through failTensor() on operands that do not
// fit; an output without elements to compute comes back without running a kernel.
Tensor conv1d(ThreadPool& pool, const Tensor& input, const Tensor& kernelWeight, const std::optional<Tensor>& bias,
    const Conv1dOptions& options)
{
    checkCommon(input, kernelWeight, options.groups, options.stride, options.dilation, options.padding, "conv1d");
    // The kernels index raw pointers by row and length, so both operands must be contiguous F32
    // first.
    const Tensor x = contiguousF32(input);
    const Tensor weight = contiguousF32(kernelWeight);
    ConvShape shape{x.dim(0), x.dim(1), weight.dim(0), x.dim(2), weight.dim(2), options.groups};
    if (shape.in % shape.groups != 0 || shape.out % shape.groups != 0 || weight.dim(1) != shape.inPerGroup())
        failTensor("conv1d: weight " + shapeText(weight.shape()) + " does not fit input " + shapeText(x.shape())
            + " with " + std::to_string(shape.groups) + " groups");
    std::optional<Tensor> biasValues = checkedBias(bias, shape.out, "conv1d");
    std::int64_t outLength = conv1dLength(shape.length, shape.kernel, options);
    if (outLength < 0)
        failTensor("conv1d: input of " + std::to_string(shape.length) + " steps is shorter than the kernel span");
    ConvOutput output = biasedOutput(shape, x, weight, biasValues, outLength, options);
    if (!output.problem)
        return output.result;
    // The tests go from special to general, and their order matters: a depthwise problem has one
    // output per group and would also pass the few-outputs test. For the rest, tiles are handed to
    // single threads when there are at least two per thread, 16 for 8 threads; with fewer, threads
    // would stand idle, so they share each tile.
    const ConvProblem& problem = *output.problem;
    if (shape.inPerGroup() == 1 && shape.outPerGroup() == 1)
        conv1dDepthwise(pool, problem);
    else if (shape.kernel == 1 && options.stride == 1 && options.padding == 0)
        conv1dPointwise(pool, problem);
    else if (shape.outPerGroup() <= 4)
        conv1dFewOutputs(pool, problem);
    else if (ConvTiles(problem).items >= 2 * pool.threadCount())
        conv1dTilePerThread(pool, problem);
    else
        conv1dSharedTiles(pool, problem);
    return output.result;
}

Tensor convTranspose1d(ThreadPool& pool, const Tensor& input, const Tensor& kernelWeight,
    const std::optional<Tensor>& bias, const ConvTranspose1dOptions& options)
{
    checkCommon(input, kernelWeight, options.groups, options.stride, options.dilation, options.padding,
        "conv_transpose1d");
    // Rejected only when it reaches both the stride and the dilation: stride 2 with dilation 3
    // allows an output padding of 2.
    if (options.outputPadding < 0 || (options.outputPadding >= options.stride && options.outputPadding >= options.dilation))
        failTensor("conv_transpose1d: output padding " + std::to_string(options.outputPadding)
            + " must be smaller than the stride or the dilation");
    const Tensor x = contiguousF32(input);
    const Tensor weight = contiguousF32(kernelWeight);
    // The weight's first two axes are swapped against conv1d(): it is [in, outPerGroup, kernel],
    // so the output channels are its second axis times the groups.
    ConvShape shape{x.dim(0), x.dim(1), weight.dim(1) * options.groups, x.dim(2), weight.dim(2), options.groups};
    if (shape.in % shape.groups != 0 || weight.dim(0) != shape.in)
        failTensor("conv_transpose1d: weight " + shapeText(weight.shape()) + " does not fit input "
            + shapeText(x.shape()) + " with " + std::to_string(shape.groups) + " groups");
    std::optional<Tensor> biasValues = checkedBias(bias, shape.out, "conv_transpose1d");
    // An empty input yields an empty output; the length formula would start from -1 strides and
    // could still come out positive.
    std::int64_t outLength = shape.length == 0 ? 0 : convTranspose1dLength(shape.length, shape.kernel, options);
    if (outLength < 0)
        failTensor("conv_transpose1d: padding " + std::to_string(options.padding) + " trims more than the output");
    ConvOutput output = biasedOutput(shape, x, weight, biasValues, outLength, options);
    if (!output.problem)
        return output.result;
    const ConvProblem& problem = *output.problem;
    // A single channel in and out per group needs no matrix product, so its rows are scaled and
    // scattered directly.
    if (shape.inPerGroup() == 1 && shape.outPerGroup() == 1)
        convTranspose1dDepthwise(pool, problem);
    else
        convTranspose1dGrouped(pool, problem);
    return output.result;
}

}
