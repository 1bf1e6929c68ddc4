#pragma once

#include "QuantizedBlock.h"

#include <cstdint>

namespace velmio::runtime {

// The CPU kernels. Each has a scalar reference (KernelsScalar.cpp) and an AVX2+FMA+F16C
// version (KernelsAvx2.cpp); the 4-bit products have AVX-VNNI (KernelsAvxVnni.cpp) and
// AVX-512 VNNI (KernelsAvx512.cpp) versions too. kernels() picks one table once, from
// CPUID: the widest this CPU runs, or no wider than VELMIO_CPU says (scalar, avx2,
// avxvnni or avx512).
// Kernels never allocate and never throw; callers have validated shapes.
struct KernelTable {
    const char* name;
    // sum a[i] * b[i]
    float (*dot)(const float* a, const float* b, std::int64_t n);
    // y[i] += alpha * x[i]
    void (*axpy)(float alpha, const float* x, float* y, std::int64_t n);
    // sum x[i]^2
    float (*sumSquares)(const float* x, std::int64_t n);
    // y[i] = x[i] * weight[i] * scale (the apply step of RMSNorm)
    void (*scaleByWeight)(const float* x, const float* weight, float scale, float* y, std::int64_t n);
    // Each row of x [xRows, blocksPerRow * 64] as blocksPerRow consecutive Q16Blocks (decode).
    void (*q16Quantize)(const float* x, std::int64_t xRows, std::int64_t blocksPerRow, Q16Block* out);
    // The same as Q8Blocks (the prompt path).
    void (*q8Quantize)(const float* x, std::int64_t xRows, std::int64_t blocksPerRow, Q8Block* out);
    // y[i * yStride + r] = dot(dequantized row r, x row i) for r in [rowBegin, rowEnd)
    // and i in [0, xRows), with 8-bit activations. `panels` holds blocksPerRow groups per
    // panel of rows (q4PanelIndex); x holds blocksPerRow blocks per row (q8Quantize).
    void (*q4Matmul)(const Q4Panel* panels, std::int64_t blocksPerRow, const Q8Block* x, std::int64_t xRows,
        float* y, std::int64_t yStride, std::int64_t rowBegin, std::int64_t rowEnd);
    // The codes of `blocks` Q16Blocks split for q4Decode.
    void (*q16Split)(const Q16Block* x, std::int64_t blocks, Q16Split* out);
    // q4Matmul for one activation row of Q16Blocks, given also their split codes.
    void (*q4Decode)(const Q4Panel* panels, std::int64_t blocksPerRow, const Q16Block* x, const Q16Split* split,
        float* y, std::int64_t rowBegin, std::int64_t rowEnd);
    // Writes dequantized rows [rowBegin, rowEnd) to out, row r at out + (r - rowBegin) * blocksPerRow * 64.
    void (*q4Dequantize)(const Q4Panel* panels, std::int64_t blocksPerRow, float* out, std::int64_t rowBegin,
        std::int64_t rowEnd);
    // out[i] = silu(gate[i]) * up[i], silu(g) = g / (1 + e^-g) (the gated MLP's activation)
    void (*siluGate)(const float* gate, const float* up, float* out, std::int64_t n);
    // out[i] = gelu(x[i]) in its tanh form, x / 2 (1 + tanh(sqrt(2 / pi) (x + 0.044715 x^3)));
    // out may be x.
    void (*geluTanh)(const float* x, float* out, std::int64_t n);
    // In place: the first `count` values of a row of `length` become their softmax, the
    // rest (masked positions) 0.
    void (*softmaxPrefix)(float* row, std::int64_t count, std::int64_t length);
    // IEEE binary16 bits <-> float, rounding to nearest even.
    void (*toHalf)(const float* x, std::uint16_t* out, std::int64_t n);
    void (*fromHalf)(const std::uint16_t* x, float* out, std::int64_t n);
    // Attention of the `queries` query heads that share one kv head, over `slots` keys
    // and values of headDim half floats each (consecutive slots headDim apart); query j
    // is at q + j * qStride, its scores at scores + j * scoreStride, its output at
    // out + j * outStride. Each key and value row is read once for all the queries.
    // scores[j][s] = scale * q_j · key_s
    void (*halfScores)(const float* q, int queries, std::int64_t qStride, const std::uint16_t* keys,
        std::int64_t slots, int headDim, float scale, float* scores, std::int64_t scoreStride);
    // out_j = sum over s of weights[j][s] * value_s (weights strided as scores)
    void (*halfWeightedSum)(const float* weights, int queries, std::int64_t weightStride,
        const std::uint16_t* values, std::int64_t slots, int headDim, float* out, std::int64_t outStride);
    // c = alpha * a b in float32 (attention over many queries): a [m, k] with rows lda
    // apart, b [k, n] with rows ldb apart, c [m, n] with rows ldc apart; k > 0.
    void (*floatMatmul)(std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a, std::int64_t lda,
        const float* b, std::int64_t ldb, float* c, std::int64_t ldc);
};

const KernelTable& kernels();
// The widest variant this CPU runs, but none wider than `cap` names (scalar, avx2, avxvnni
// or avx512); null, empty or another name sets no cap. kernels() is this for VELMIO_CPU.
const KernelTable& kernelsNoWiderThan(const char* cap);
const KernelTable& scalarKernels();
// The AVX2+FMA+F16C table, or null when this CPU lacks one of them.
const KernelTable* avx2Kernels();
// The AVX2 table with AVX-VNNI products, or null when this CPU lacks AVX-VNNI or AVX2.
const KernelTable* avxVnniKernels();
// The AVX2 table with AVX-512 (F, BW, VL, VNNI) products, or null when this CPU lacks one.
const KernelTable* avx512Kernels();

}
