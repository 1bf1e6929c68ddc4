#pragma once

#include "ThreadPool.h"
#include "kernels/Kernels.h"

#include <cstdint>
#include <memory>
#include <vector>

// Products of constant weights with inputs of few columns, as the streaming decoder makes
// them: a convolution over a handful of new time steps, or a linear map over one frame's
// positions. The weights are packed once into panels; each output element is one sum in a
// fixed order, so it does not depend on how many columns a call holds nor on how the work
// is split between threads.
namespace velmio::speech_engine {

enum class Activation { none, elu, gelu };

// What a product does with each sum v before storing it: v·scale[r] when there is a scale,
// residual[r·ldr + n] + that (one fused multiply-add with a scale), then the activation,
// the kernel's own elu or gelu.
struct Epilogue {
    const float* residual = nullptr;
    std::int64_t ldr = 0;
    const float* scale = nullptr;
    Activation activation = Activation::none;

    // The same epilogue for the rows from `row` and the columns from `column` on.
    Epilogue at(std::int64_t row, std::int64_t column) const
    {
        Epilogue moved = *this;
        if (residual)
            moved.residual = residual + row * ldr + column;
        if (scale)
            moved.scale = scale + row;
        return moved;
    }
};

struct ProductKernel {
    const char* name;
    // Rows [0, rows) (rows ≤ PackedProduct::panel_rows) of one panel over `columns` columns:
    // y[r·ldy + n] = bias[r] + Σ_t Σ_c panel[(t·channels + c)·panel_rows + r] · x[c·ldx + t + n],
    // summed in that order (taps outer, channels inner) with fused multiply-adds, then the
    // epilogue (its residual and scale taken at the panel's first row and column).
    void (*panel)(const float* panel, const float* bias, int rows, std::int64_t taps, std::int64_t channels,
        const float* x, std::int64_t ldx, std::int64_t columns, float* y, std::int64_t ldy, const Epilogue& epilogue);
    // The same sum over rows read in place, without bias and with one tap:
    // y[m·ldy + n] = Σ_c a[m·lda + c] · x[c·ldx + n] for m < rows, n < columns.
    void (*rows)(const float* a, std::int64_t lda, std::int64_t rows, std::int64_t channels, const float* x,
        std::int64_t ldx, std::int64_t columns, float* y, std::int64_t ldy);
    // y[i] = x[i] for x[i] > 0, else e^x[i] − 1 (ELU with alpha 1), each value computed the
    // same way wherever it lies in the range; y may be x.
    void (*elu)(const float* x, float* y, std::int64_t n);
    // y[i] = x[i]·(1 + erf(x[i]/√2))/2 (GELU in its error-function form), each value
    // computed the same way wherever it lies in the range; y may be x.
    void (*gelu)(const float* x, float* y, std::int64_t n);
};

// The kernel that goes with the runtime's CPU table: the plain one with its scalar table, the
// AVX2 one with any wider table. product_kernel() follows runtime::kernels() (CPUID, capped by
// VELMIO_CPU); the AVX2 one is null where the runtime has no AVX2 table.
const ProductKernel& product_kernel_for(const runtime::KernelTable& table);
const ProductKernel& product_kernel();
const ProductKernel& scalar_product_kernel();
const ProductKernel* avx2_product_kernel();

// y [rows, columns] = bias + Σ_t W_t · x[:, t … t + columns − 1] for weights W [rows, taps,
// channels] and x [channels, columns + taps − 1]: a convolution of kernel `taps`, or with one
// tap a matrix product. Copies share the packed weights.
class PackedProduct {
public:
    static constexpr int panel_rows = 6;

    PackedProduct() = default;
    // weight(row, tap, channel) reads each weight once; `bias` is empty or holds `rows` values.
    template <class Weight>
    static PackedProduct pack(std::int64_t rows, std::int64_t taps, std::int64_t channels, Weight&& weight,
        const std::vector<float>& bias = {});

    std::int64_t rows() const { return rows_; }
    std::int64_t taps() const { return taps_; }
    std::int64_t channels() const { return channels_; }

    // x at row stride ldx, y at row stride ldy; the pool shares panels and column blocks.
    // The epilogue's residual is [rows, columns] at its own row stride.
    void apply(runtime::ThreadPool& pool, const float* x, std::int64_t ldx, std::int64_t columns, float* y,
        std::int64_t ldy, const Epilogue& epilogue = {}, const ProductKernel& kernel = product_kernel()) const;
    // Panels [first, first + count) over all columns on the calling thread: y holds their
    // rows, starting with row first·panel_rows.
    void apply_panels(std::int64_t first, std::int64_t count, const float* x, std::int64_t ldx, std::int64_t columns,
        float* y, std::int64_t ldy, const ProductKernel& kernel = product_kernel()) const;

private:
    struct Panels {
        std::vector<float> weights;  // [panel][tap][channel][panel_rows], zero past the last row
        std::vector<float> bias;     // [panel][panel_rows]
    };

    std::shared_ptr<const Panels> panels_;
    std::int64_t rows_ = 0;
    std::int64_t taps_ = 0;
    std::int64_t channels_ = 0;
};

template <class Weight>
PackedProduct PackedProduct::pack(std::int64_t rows, std::int64_t taps, std::int64_t channels, Weight&& weight,
    const std::vector<float>& bias)
{
    auto panels = std::make_shared<Panels>();
    std::int64_t count = (rows + panel_rows - 1) / panel_rows;
    panels->weights.assign(static_cast<std::size_t>(count * taps * channels * panel_rows), 0.0f);
    panels->bias.assign(static_cast<std::size_t>(count * panel_rows), 0.0f);
    for (std::int64_t row = 0; row < rows; ++row) {
        std::int64_t panel = row / panel_rows, lane = row % panel_rows;
        if (!bias.empty())
            panels->bias[static_cast<std::size_t>(row)] = bias[static_cast<std::size_t>(row)];
        float* target = panels->weights.data() + panel * taps * channels * panel_rows + lane;
        for (std::int64_t tap = 0; tap < taps; ++tap)
            for (std::int64_t channel = 0; channel < channels; ++channel)
                target[(tap * channels + channel) * panel_rows] = weight(row, tap, channel);
    }
    PackedProduct product;
    product.panels_ = std::move(panels);
    product.rows_ = rows;
    product.taps_ = taps;
    product.channels_ = channels;
    return product;
}

}
