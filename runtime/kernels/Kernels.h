#pragma once

#include "QuantizedBlock.h"

#include <cstdint>

namespace velmio::runtime {

// The CPU kernels. Each has a scalar reference (KernelsScalar.cpp) and an AVX2+FMA
// version (KernelsAvx2.cpp); kernels() picks one table once, from CPUID.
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
    // y[r] = dot(dequantized row r, x) for r in [rowBegin, rowEnd). `rows` holds
    // blocksPerRow blocks per row in quads (q4BlockIndex); xGroupSums[b] = sum of x
    // over group b.
    void (*q4Matvec)(const Q4Block* rows, std::int64_t blocksPerRow, const float* x, const float* xGroupSums,
        float* y, std::int64_t rowBegin, std::int64_t rowEnd);
    // Writes dequantized rows [rowBegin, rowEnd) to out, row r at out + (r - rowBegin) * blocksPerRow * 64.
    void (*q4Dequantize)(const Q4Block* rows, std::int64_t blocksPerRow, float* out, std::int64_t rowBegin,
        std::int64_t rowEnd);
};

const KernelTable& kernels();
const KernelTable& scalarKernels();
// The AVX2+FMA table, or null when this CPU lacks either.
const KernelTable* avx2Kernels();

}
