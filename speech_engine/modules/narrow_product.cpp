/*
 * Multiplies packed weight panels by narrow inputs, with a plain C++ kernel and the choice between
 * it and the AVX2 one. PackedProduct::apply cuts the output into panels of rows and blocks of
 * columns, and each pool item hands one such rectangle to the kernel's panel function with all
 * pointers moved to its corner. apply_panels does the same for a range of panels on the calling
 * thread. The packed weights are only read, so items share nothing they write.
 */
#include "narrow_product.h"

#include <algorithm>
#include <cmath>

namespace velmio::speech_engine {

namespace {

float elu_value(float x)
{
    // expm1 keeps the digits that exp(x) − 1 would lose for x near 0.
    return x > 0.0f ? x : std::expm1(x);
}

float gelu_value(float x)
{
    // The constant is 1/√2. For x = 1, erf(0.7071) is about 0.6827, giving 0.5 · 1.6827 = 0.8413.
    return 0.5f * x * (1.0f + std::erf(x * 0.70710678118654752f));
}

void panel_scalar(const float* panel, const float* bias, int rows, std::int64_t taps, std::int64_t channels,
    const float* x, std::int64_t ldx, std::int64_t columns, float* y, std::int64_t ldy, const Epilogue& epilogue)
{
    constexpr int lanes = PackedProduct::panel_rows;
    for (int r = 0; r < rows; ++r)
        for (std::int64_t n = 0; n < columns; ++n) {
            float total = bias[r];
            // Weights of the six rows lie interleaved, so row r starts at offset r and moves on by
            // six: row 2 reads entries 2, 8, 14 and so on.
            const float* a = panel + r;
            // Tap t shifts the input window by t columns, so output column n reads input columns n
            // … n + taps − 1. This loop order fixes the rounding and must match the order in which
            // pack() laid out the weights.
            for (std::int64_t t = 0; t < taps; ++t)
                for (std::int64_t c = 0; c < channels; ++c, a += lanes)
                    total = std::fma(*a, x[c * ldx + t + n], total);
            // A missing residual counts as 0 in the fused multiply-add, so the scale works with or
            // without one. The activation comes last, on the finished sum.
            float residual = epilogue.residual ? epilogue.residual[r * epilogue.ldr + n] : 0.0f;
            if (epilogue.scale)
                total = std::fma(total, epilogue.scale[r], residual);
            else if (epilogue.residual)
                total = residual + total;
            if (epilogue.activation == Activation::elu)
                total = elu_value(total);
            else if (epilogue.activation == Activation::gelu)
                total = gelu_value(total);
            y[r * ldy + n] = total;
        }
}

void rows_scalar(const float* a, std::int64_t lda, std::int64_t rows, std::int64_t channels, const float* x,
    std::int64_t ldx, std::int64_t columns, float* y, std::int64_t ldy)
{
    for (std::int64_t m = 0; m < rows; ++m)
        for (std::int64_t n = 0; n < columns; ++n) {
            float total = 0.0f;
            for (std::int64_t c = 0; c < channels; ++c)
                total = std::fma(a[m * lda + c], x[c * ldx + n], total);
            y[m * ldy + n] = total;
        }
}

void elu_scalar(const float* x, float* y, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        y[i] = elu_value(x[i]);
}

void gelu_scalar(const float* x, float* y, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        y[i] = gelu_value(x[i]);
}

// Columns per work item: a multiple of the AVX2 kernel's 16-column step.
constexpr std::int64_t column_block = 128;

}

// Defined in narrow_product_avx2.cpp, whose functions alone are compiled for AVX2 and FMA.
const ProductKernel& avx2_product_table();

const ProductKernel& scalar_product_kernel()
{
    // The initialisers follow the field order of ProductKernel: panel, rows, elu, gelu.
    static const ProductKernel table{"scalar", panel_scalar, rows_scalar, elu_scalar, gelu_scalar};
    return table;
}

const ProductKernel* avx2_product_kernel()
{
    return runtime::avx2Kernels() ? &avx2_product_table() : nullptr;
}

const ProductKernel& product_kernel_for(const runtime::KernelTable& table)
{
    // Tables are told apart by address. Any table but the scalar one presupposes that
    // avx2_product_kernel() is not null.
    return &table == &runtime::scalarKernels() ? scalar_product_kernel() : *avx2_product_kernel();
}

const ProductKernel& product_kernel()
{
    // Chosen on the first call and kept for the life of the process.
    static const ProductKernel& chosen = product_kernel_for(runtime::kernels());
    return chosen;
}

void PackedProduct::apply(runtime::ThreadPool& pool, const float* x, std::int64_t ldx, std::int64_t columns, float* y,
    std::int64_t ldy, const Epilogue& epilogue, const ProductKernel& kernel) const
{
    // Must come before panels_ is dereferenced: a default-constructed product has no rows and no
    // panels.
    if (rows_ == 0 || columns <= 0)
        return;
    // Both counts round up: 14 rows make 3 panels, 300 columns make 3 blocks.
    std::int64_t panels = (rows_ + panel_rows - 1) / panel_rows;
    std::int64_t blocks = (columns + column_block - 1) / column_block;
    std::int64_t panel_size = taps_ * channels_ * panel_rows;
    const Panels& packed = *panels_;
    // The larger operand is read once: with more input than weights, all panels go over
    // one column block before the next, else all column blocks under one panel.
    bool block_major = channels_ * (columns + taps_ - 1) > rows_ * taps_ * channels_;
    pool.runChunks(panels * blocks, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t item = begin; item < end; ++item) {
            // Each item number maps to one (panel, block) pair, so items write separate parts of
            // y. With 3 panels and 3 blocks, item 7 is panel 1, block 2 when block-major, else
            // panel 2, block 1.
            std::int64_t panel = block_major ? item % panels : item / blocks;
            std::int64_t n0 = (block_major ? item / panels : item % blocks) * column_block;
            // The last panel may be partly filled: of 14 rows, panel 2 holds 14 − 12 = 2.
            int rows = static_cast<int>(std::min<std::int64_t>(panel_rows, rows_ - panel * panel_rows));
            kernel.panel(packed.weights.data() + panel * panel_size, packed.bias.data() + panel * panel_rows, rows,
                taps_, channels_, x + n0, ldx, std::min(column_block, columns - n0),
                y + panel * panel_rows * ldy + n0, ldy, epilogue.at(panel * panel_rows, n0));
        }
    });
}

void PackedProduct::apply_panels(std::int64_t first, std::int64_t count, const float* x, std::int64_t ldx,
    std::int64_t columns, float* y, std::int64_t ldy, const ProductKernel& kernel) const
{
    std::int64_t panel_size = taps_ * channels_ * panel_rows;
    const Panels& packed = *panels_;
    // A range that runs past the last panel ends there. Output rows count from `first`, so panel
    // `first` lands at row 0 of y.
    for (std::int64_t panel = first; panel < first + count && panel * panel_rows < rows_; ++panel) {
        int rows = static_cast<int>(std::min<std::int64_t>(panel_rows, rows_ - panel * panel_rows));
        kernel.panel(packed.weights.data() + panel * panel_size, packed.bias.data() + panel * panel_rows, rows, taps_,
            channels_, x, ldx, columns, y + (panel - first) * panel_rows * ldy, ldy, {});
    }
}

}
