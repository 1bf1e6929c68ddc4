#pragma once

#include "Tensor.h"
#include "ThreadPool.h"
#include "kernels/QuantizedBlock.h"

#include <cstdint>
#include <span>

namespace velmio::runtime {

// A [rows, cols] weight matrix in 4-bit affine groups of 64 along each row, held in
// the runtime's Q4Panel layout (see kernels/QuantizedBlock.h).
class QuantizedMatrix {
public:
    QuantizedMatrix() = default;

    // Repacks the weight-file triplet: weight U32 [rows, cols / 8] of packed codes,
    // scales and biases (F32, F16 or BF16) [rows, cols / 64]. Shapes must already be
    // validated against each other; views may be unaligned. Throws LoadError for a scale
    // or bias beyond the half-float range.
    static QuantizedMatrix fromPacked(ThreadPool& pool, const Tensor& weight, const Tensor& scales,
        const Tensor& biases);
    // Quantizes row-major float weights the way the weight files were made: per group,
    // the endpoint of larger magnitude is represented exactly and so is 0 where possible
    // (to within the half-float rounding of the scale).
    static QuantizedMatrix quantize(const float* weights, std::int64_t rows, std::int64_t cols);
    // The rows of `parts` one after the other (one matrix for several projections of the
    // same input); all parts have the same cols.
    static QuantizedMatrix stacked(std::span<const QuantizedMatrix* const> parts);

    std::int64_t rows() const { return rows_; }
    std::int64_t cols() const { return cols_; }
    std::int64_t blocksPerRow() const { return cols_ / q4GroupSize; }
    const Q4Panel* panels() const { return reinterpret_cast<const Q4Panel*>(storage_.bytes()); }
    std::size_t nbytes() const { return storage_.nbytes(); }

    // Dequantized row into out[0, cols).
    void dequantizeRow(std::int64_t row, float* out) const;

private:
    QuantizedMatrix(std::int64_t rows, std::int64_t cols);
    Q4Panel* mutablePanels() { return reinterpret_cast<Q4Panel*>(storage_.mutableBytes()); }

    std::int64_t rows_ = 0;
    std::int64_t cols_ = 0;
    // U32 words, sizeof(Q4Panel) / 4 per panel: the tensor library has no byte-block dtype.
    Tensor storage_;
};

}
