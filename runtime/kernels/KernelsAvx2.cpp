// Built with -mavx2 -mfma (this file only); reached only when CPUID reports both.
#include "Kernels.h"

#include <immintrin.h>

namespace velmio::runtime {

namespace {

float horizontalSum(__m256 v)
{
    __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_movehdup_ps(sum));
    return _mm_cvtss_f32(sum);
}

float dot(const float* a, const float* b, std::int64_t n)
{
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
    }
    for (; i + 8 <= n; i += 8)
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    float sum = horizontalSum(_mm256_add_ps(acc0, acc1));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

void axpy(float alpha, const float* x, float* y, std::int64_t n)
{
    __m256 a = _mm256_set1_ps(alpha);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(a, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i)
        y[i] += alpha * x[i];
}

float sumSquares(const float* x, std::int64_t n)
{
    __m256 acc = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 v = _mm256_loadu_ps(x + i);
        acc = _mm256_fmadd_ps(v, v, acc);
    }
    float sum = horizontalSum(acc);
    for (; i < n; ++i)
        sum += x[i] * x[i];
    return sum;
}

void scaleByWeight(const float* x, const float* weight, float scale, float* y, std::int64_t n)
{
    __m256 s = _mm256_set1_ps(scale);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(x + i), s), _mm256_loadu_ps(weight + i)));
    for (; i < n; ++i)
        y[i] = x[i] * scale * weight[i];
}

// Codes 8i..8i+7 (low nibbles) and 32+8i..32+8i+7 (high nibbles) of a block as floats.
struct CodePair {
    __m256 low;
    __m256 high;
};

CodePair unpack(const Q4Block& block, int i)
{
    const __m256i nibble = _mm256_set1_epi32(0x0f);
    __m256i bytes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block.codes + 8 * i)));
    return {_mm256_cvtepi32_ps(_mm256_and_si256(bytes, nibble)), _mm256_cvtepi32_ps(_mm256_srli_epi32(bytes, 4))};
}

// Rows [row, row + Rows) at once, Rows being 1 or a whole quad starting at its first
// row: each load of x serves every row, and the rows' independent sums keep both FMA
// pipes busy. For a quad the blocks are read in storage order.
template <int Rows>
void q4MatvecRows(const Q4Block* rows, std::int64_t blocksPerRow, const float* x, const float* xGroupSums, float* y,
    std::int64_t row)
{
    const Q4Block* blocks = rows + q4BlockIndex(row, 0, blocksPerRow);
    __m256 acc[Rows];
    float biasSum[Rows];
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) {
        acc[r] = _mm256_setzero_ps();
        biasSum[r] = 0.0f;
    }
    for (std::int64_t b = 0; b < blocksPerRow; ++b, blocks += q4RowsPerQuad) {
        const float* xs = x + b * q4GroupSize;
        __m256 codeDot[Rows];
#pragma GCC unroll 4
        for (int r = 0; r < Rows; ++r)
            codeDot[r] = _mm256_setzero_ps();
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            __m256 xLow = _mm256_loadu_ps(xs + 8 * i);
            __m256 xHigh = _mm256_loadu_ps(xs + 32 + 8 * i);
#pragma GCC unroll 4
            for (int r = 0; r < Rows; ++r) {
                CodePair codes = unpack(blocks[r], i);
                codeDot[r] = _mm256_fmadd_ps(codes.low, xLow, codeDot[r]);
                codeDot[r] = _mm256_fmadd_ps(codes.high, xHigh, codeDot[r]);
            }
        }
#pragma GCC unroll 4
        for (int r = 0; r < Rows; ++r) {
            acc[r] = _mm256_fmadd_ps(codeDot[r], _mm256_set1_ps(blocks[r].scale), acc[r]);
            biasSum[r] += blocks[r].bias * xGroupSums[b];
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r)
        y[row + r] = horizontalSum(acc[r]) + biasSum[r];
}

void q4Matvec(const Q4Block* rows, std::int64_t blocksPerRow, const float* x, const float* xGroupSums, float* y,
    std::int64_t rowBegin, std::int64_t rowEnd)
{
    std::int64_t row = rowBegin;
    for (; row < rowEnd && row % q4RowsPerQuad != 0; ++row)
        q4MatvecRows<1>(rows, blocksPerRow, x, xGroupSums, y, row);
    for (; row + q4RowsPerQuad <= rowEnd; row += q4RowsPerQuad)
        q4MatvecRows<q4RowsPerQuad>(rows, blocksPerRow, x, xGroupSums, y, row);
    for (; row < rowEnd; ++row)
        q4MatvecRows<1>(rows, blocksPerRow, x, xGroupSums, y, row);
}

void q4Dequantize(const Q4Block* rows, std::int64_t blocksPerRow, float* out, std::int64_t rowBegin,
    std::int64_t rowEnd)
{
    for (std::int64_t row = rowBegin; row < rowEnd; ++row) {
        float* outRow = out + (row - rowBegin) * blocksPerRow * q4GroupSize;
        for (std::int64_t b = 0; b < blocksPerRow; ++b) {
            const Q4Block& block = rows[q4BlockIndex(row, b, blocksPerRow)];
            __m256 scale = _mm256_set1_ps(block.scale);
            __m256 bias = _mm256_set1_ps(block.bias);
            float* values = outRow + b * q4GroupSize;
            for (int i = 0; i < 4; ++i) {
                CodePair codes = unpack(block, i);
                _mm256_storeu_ps(values + 8 * i, _mm256_fmadd_ps(codes.low, scale, bias));
                _mm256_storeu_ps(values + 32 + 8 * i, _mm256_fmadd_ps(codes.high, scale, bias));
            }
        }
    }
}

constexpr KernelTable table = {
    .name = "avx2+fma",
    .dot = dot,
    .axpy = axpy,
    .sumSquares = sumSquares,
    .scaleByWeight = scaleByWeight,
    .q4Matvec = q4Matvec,
    .q4Dequantize = q4Dequantize,
};

}

const KernelTable& avx2Table()
{
    return table;
}

}
