// Every function here carries VELMIO_AVX2, so only they are compiled for AVX2, FMA and
// F16C: the file itself is built for plain x86-64, and the inline functions of the
// headers it includes stay plain. Reached only when CPUID reports all three.
#include "Kernels.h"

#include "../Half.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

// Implements a table of compute kernels on 256-bit vectors: float arithmetic, activation
// functions, quantizers, 4-bit matrix products, float matrix products and attention sums over
// half-precision data. For the 4-bit products, activations pass through q8Quantize before
// q4Matmul, or through q16Quantize and then q16Split before q4Decode. halfScores writes one row of
// slot scores per query, a layout softmaxPrefix can normalise in place and halfWeightedSum can
// read as weights. The kernels keep no state between calls and use unaligned loads and stores.
// Those that take a free element count run whole vectors first and finish the remainder
// separately, while the quantizers work on whole groups of q4GroupSize values.
#define VELMIO_AVX2 __attribute__((target("avx2,fma,f16c")))
#define VELMIO_TARGET VELMIO_AVX2

namespace velmio::runtime {

namespace {

#include "Q4Products256.inl"
#include "FloatMatmul.inl"

// Halves the vector three times: the upper four lanes are added to the lower four, then lanes 2
// and 3 to lanes 0 and 1, then lane 1 to lane 0. The additions are therefore paired differently
// from a left-to-right loop, and the last bits of the result can differ from one.
VELMIO_AVX2 float horizontalSum(__m256 v)
{
    __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_movehdup_ps(sum));
    return _mm_cvtss_f32(sum);
}

// The products' integer sums with AVX2's multiply-adds.
struct Avx2Products : Tiles256<Avx2Products> {
    // maddubs adds pairs of products into 16 bits with saturation, which pairs below
    // 2 * 255 * 15 never reach; madd then adds the pairs.
    VELMIO_AVX2 static __m256i dpbusd(__m256i sum, __m256i a, __m256i b)
    {
        // maddubs reads its first operand as unsigned bytes and its second as signed, so a must
        // hold the unsigned factor and b the signed one. Multiplying by ones in madd only widens:
        // neighbouring 16-bit sums are added into one 32-bit lane.
        return _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_maddubs_epi16(a, b), _mm256_set1_epi16(1)));
    }

    // A block's pairs stay 16-bit until its end: each of the eight words adds one pair
    // below 2 * 15 * 127 to a lane, 30,480 at most.
    VELMIO_AVX2 static __m256i addToBlock(__m256i pairs, __m256i codes, __m256i x)
    {
        return _mm256_add_epi16(pairs, _mm256_maddubs_epi16(codes, x));
    }
    // Widens the 16-bit pair sums to one 32-bit total per lane. It has to run before a further
    // block is added, because a full block already uses most of the 16-bit range.
    VELMIO_AVX2 static __m256i blockTotal(__m256i pairs) { return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)); }

    // A decode group's sums with the pairs added in 16 bits for as long as they cannot
    // overflow: four words of high products (two pairs a word, each below 2 * 15 * 128 in
    // magnitude: 30,720) and two words of low products (below 2 * 255 * 15: 30,600).
    VELMIO_AVX2 static __m256i decodeGroupSums(const Q4Panel& panel, const Q16Split& split, int h)
    {
        const __m256i ones = _mm256_set1_epi16(1);
        __m256i high = _mm256_setzero_si256();
        __m256i low = _mm256_setzero_si256();
#pragma GCC unroll 2
        for (int quarter = 0; quarter < 2; ++quarter) {
            __m256i highPairs = _mm256_setzero_si256();
#pragma GCC unroll 2
            for (int half = 0; half < 2; ++half) {
                __m256i lowPairs = _mm256_setzero_si256();
#pragma GCC unroll 2
                for (int j = 0; j < 2; ++j) {
                    // The three loops visit words 0 to 7 in order; the nesting only marks where
                    // the 16-bit sums must be widened. For example quarter 1, half 0, j 1 is word
                    // 5. Low sums are emptied after every two words and high sums after every
                    // four.
                    const int w = 4 * quarter + 2 * half + j;
                    const WordCodes codes = splitWord(panel.codes[w][8 * h]);
                    const int k = q4BytesPerWord * w;
                    highPairs = _mm256_add_epi16(highPairs, _mm256_maddubs_epi16(codes.first, broadcastWord(split.high + k)));
                    highPairs = _mm256_add_epi16(highPairs,
                        _mm256_maddubs_epi16(codes.second, broadcastWord(split.high + q4BytesPerRow + k)));
                    // The operands are swapped compared with the high products. Low bytes run to
                    // 255 and have to be the unsigned operand, while the 4-bit codes, at most 15,
                    // are also valid as signed bytes. The high bytes carry the sign and so go
                    // second above.
                    lowPairs = _mm256_add_epi16(lowPairs, _mm256_maddubs_epi16(broadcastWord(split.low + k), codes.first));
                    lowPairs = _mm256_add_epi16(lowPairs,
                        _mm256_maddubs_epi16(broadcastWord(split.low + q4BytesPerRow + k), codes.second));
                    keepInRegister(highPairs);
                    keepInRegister(lowPairs);
                }
                low = _mm256_add_epi32(low, _mm256_madd_epi16(lowPairs, ones));
            }
            high = _mm256_add_epi32(high, _mm256_madd_epi16(highPairs, ones));
        }
        // Each 16-bit code equals 256 * high + low, so the two sums recombine with one shift. Code
        // -300 splits into -2 and 212; against a weight code of 5 that gives -10 * 256 + 1060 =
        // -1500. A row's 64 products stay below 64 * 15 * 32768 = 31,457,280 in magnitude, which
        // fits 32 bits.
        return _mm256_add_epi32(_mm256_slli_epi32(high, 8), low);
    }
};

// Two accumulators let consecutive multiply-adds overlap instead of each waiting for the one
// before. With n = 27 the first loop takes 16 elements, the second 8 and the scalar loop 3; n = 0
// returns 0.
VELMIO_AVX2 float dot(const float* a, const float* b, std::int64_t n)
{
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
    }
    // Runs at most once, since fewer than 16 elements are left. Its result goes into acc0, so both
    // accumulators must be added only after this loop.
    for (; i + 8 <= n; i += 8)
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    float sum = horizontalSum(_mm256_add_ps(acc0, acc1));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// Each group of eight is loaded from both arrays before it is stored, so x and y may be the same
// array. Arrays that overlap at an offset would read elements already updated.
VELMIO_AVX2 void axpy(float alpha, const float* x, float* y, std::int64_t n)
{
    __m256 a = _mm256_set1_ps(alpha);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(a, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i)
        y[i] += alpha * x[i];
}

VELMIO_AVX2 float sumSquares(const float* x, std::int64_t n)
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

// Both loops multiply by scale first and by weight second. Keeping that order the same means an
// element rounds alike whether it falls in a vector or in the remainder.
VELMIO_AVX2 void scaleByWeight(const float* x, const float* weight, float scale, float* y, std::int64_t n)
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

VELMIO_AVX2 CodePair unpack(const std::uint8_t* codes, int i)
{
    const __m256i nibble = _mm256_set1_epi32(0x0f);
    // Eight bytes are widened to 32-bit lanes with zeros above them, which is why the high nibble
    // needs only a shift and no mask. Byte 0xA7 gives 7 in low and 10 in high.
    __m256i bytes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes + 8 * i)));
    return {_mm256_cvtepi32_ps(_mm256_and_si256(bytes, nibble)), _mm256_cvtepi32_ps(_mm256_srli_epi32(bytes, 4))};
}

// Splits every 16-bit code into a signed high byte and an unsigned low byte, the forms the byte
// multiply-adds in the decode products accept. Each block is 64 codes: the two passes of the inner
// loop take 32 each and write 32 bytes to both outputs.
VELMIO_AVX2 void q16Split(const Q16Block* x, std::int64_t blocks, Q16Split* out)
{
    const __m256i lowByte = _mm256_set1_epi16(0xff);
    for (std::int64_t g = 0; g < blocks; ++g) {
        const auto* codes = reinterpret_cast<const __m256i*>(x[g].codes);
        auto* high = reinterpret_cast<__m256i*>(out[g].high);
        auto* low = reinterpret_cast<__m256i*>(out[g].low);
        for (int half = 0; half < 2; ++half) {
            // The arithmetic shift rounds towards minus infinity, so the low byte is a
            // non-negative remainder: -300 becomes high -2 and low 212. Both parts already fit
            // their byte type, so the saturation in packs and packus never changes a value.
            __m256i a = _mm256_loadu_si256(codes + 2 * half);
            __m256i b = _mm256_loadu_si256(codes + 2 * half + 1);
            // packs works within 128-bit lanes; the permute puts the four quarters in order.
            _mm256_storeu_si256(high + half, _mm256_permute4x64_epi64(
                _mm256_packs_epi16(_mm256_srai_epi16(a, 8), _mm256_srai_epi16(b, 8)), 0xd8));
            _mm256_storeu_si256(low + half, _mm256_permute4x64_epi64(
                _mm256_packus_epi16(_mm256_and_si256(a, lowByte), _mm256_and_si256(b, lowByte)), 0xd8));
        }
    }
}

// Gives each group of q4GroupSize values one scale, taken from its largest magnitude, and stores
// the codes with the group's sum. The sum is needed because a weight is code * scale + bias: the
// bias part of a product is bias times the sum of the activations. The output is laid out row
// after row, blocksPerRow blocks each.
VELMIO_AVX2 void q16Quantize(const float* x, std::int64_t xRows, std::int64_t blocksPerRow, Q16Block* out)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    for (std::int64_t g = 0; g < xRows * blocksPerRow; ++g) {
        const float* values = x + g * q4GroupSize;
        __m256 largest = _mm256_setzero_ps();
        __m256 sum = _mm256_setzero_ps();
        for (int k = 0; k < q4GroupSize; k += 8) {
            __m256 v = _mm256_loadu_ps(values + k);
            // Clearing the sign bit takes the absolute value, so one maximum covers both the
            // positive and the negative extreme.
            largest = _mm256_max_ps(largest, _mm256_andnot_ps(signBit, v));
            sum = _mm256_add_ps(sum, v);
        }
        __m128 top = _mm_max_ps(_mm256_castps256_ps128(largest), _mm256_extractf128_ps(largest, 1));
        top = _mm_max_ps(top, _mm_movehl_ps(top, top));
        top = _mm_max_ss(top, _mm_movehdup_ps(top));
        float peak = _mm_cvtss_f32(top);
        // An all-zero group has peak 0; the inverse is then set to 0 instead of dividing by it.
        // Codes, scale and sum all come out as 0, so the group adds nothing to a product.
        float inverse = peak > 0.0f ? static_cast<float>(q16LargestCode) / peak : 0.0f;
        out[g].scale = peak / static_cast<float>(q16LargestCode);
        // This is the sum of the original floats, not of the rounded codes, so the bias term
        // carries no quantizing error from the activations. q8Quantize differs here and sums its
        // codes.
        out[g].sum = horizontalSum(sum);
        __m256 factor = _mm256_set1_ps(inverse);
        auto* codes = reinterpret_cast<__m256i*>(out[g].codes);
        for (int k = 0; k < q4GroupSize; k += 16) {
            __m256i a = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(values + k), factor));
            __m256i b = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(values + k + 8), factor));
            // packs works within 128-bit lanes; the permute puts the four quarters in order.
            _mm256_storeu_si256(codes + k / 16, _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xd8));
        }
    }
}

// The scalar reference's codes exactly: the same float product, rounded to nearest even.
VELMIO_AVX2 void q8Quantize(const float* x, std::int64_t xRows, std::int64_t blocksPerRow, Q8Block* out)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    for (std::int64_t g = 0; g < xRows * blocksPerRow; ++g) {
        float sum = 0.0f;
        // Each half of the group finds its own peak and scale, so a large value in one half does
        // not coarsen the codes of the other. Only the sum is shared by the whole group.
        for (int h = 0; h < q4GroupSize / q8BlockSize; ++h) {
            const float* values = x + g * q4GroupSize + h * q8BlockSize;
            __m256 v[4];
            __m256 largest = _mm256_setzero_ps();
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                v[k] = _mm256_loadu_ps(values + 8 * k);
                largest = _mm256_max_ps(largest, _mm256_andnot_ps(signBit, v[k]));
            }
            __m128 top = _mm_max_ps(_mm256_castps256_ps128(largest), _mm256_extractf128_ps(largest, 1));
            top = _mm_max_ps(top, _mm_movehl_ps(top, top));
            top = _mm_max_ss(top, _mm_movehdup_ps(top));
            float peak = _mm_cvtss_f32(top);
            float inverse = peak > 0.0f ? static_cast<float>(q8LargestCode) / peak : 0.0f;
            float scale = peak / static_cast<float>(q8LargestCode);
            __m256 factor = _mm256_set1_ps(inverse);
            __m256i c[4];
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
                c[k] = _mm256_cvtps_epi32(_mm256_mul_ps(v[k], factor));
            __m256i codeSums = _mm256_add_epi32(_mm256_add_epi32(c[0], c[1]), _mm256_add_epi32(c[2], c[3]));
            __m128i codeSum = _mm_add_epi32(_mm256_castsi256_si128(codeSums), _mm256_extracti128_si256(codeSums, 1));
            // The first shuffle swaps the 64-bit halves and the second swaps neighbouring lanes,
            // so after two additions lane 0 holds the total of all 32 codes.
            codeSum = _mm_add_epi32(codeSum, _mm_shuffle_epi32(codeSum, _MM_SHUFFLE(1, 0, 3, 2)));
            codeSum = _mm_add_epi32(codeSum, _mm_shuffle_epi32(codeSum, _MM_SHUFFLE(2, 3, 0, 1)));
            // packs works within 128-bit lanes: after both packs the 32-bit groups hold
            // codes 0-3, 8-11, 16-19, 24-27, 4-7, 12-15, 20-23, 28-31; the permute puts them in order.
            __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(c[0], c[1]), _mm256_packs_epi32(c[2], c[3]));
            bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[g].codes + h * q8BlockSize), bytes);
            out[g].scales[h] = scale;
            // Adds the half's sum as the codes represent it: the exact integer total times the
            // scale, rather than the sum of the input floats. Taking it from the 32-bit lanes
            // before packing avoids widening the bytes again.
            sum += scale * static_cast<float>(_mm_cvtsi128_si32(codeSum));
        }
        out[g].sum = sum;
    }
}

// Expands rows [rowBegin, rowEnd) to floats as code * scale + bias. Output positions count from
// rowBegin, so out needs room only for the requested rows, each blocksPerRow * q4GroupSize floats
// long.
VELMIO_AVX2 void q4Dequantize(const Q4Panel* panels, std::int64_t blocksPerRow, float* out, std::int64_t rowBegin,
    std::int64_t rowEnd)
{
    for (std::int64_t row = rowBegin; row < rowEnd; ++row) {
        float* outRow = out + (row - rowBegin) * blocksPerRow * q4GroupSize;
        // Rows are interleaved inside a panel, and the lane is the row's place in it, shared by
        // the scales, the biases and the code words. With sixteen rows to a panel, row 18 is lane
        // 2.
        auto lane = static_cast<int>(row % q4RowsPerPanel);
        for (std::int64_t b = 0; b < blocksPerRow; ++b) {
            const Q4Panel& panel = panels[q4PanelIndex(row, b, blocksPerRow)];
            __m256 scale = _mm256_set1_ps(_cvtsh_ss(panel.scales[lane]));
            __m256 bias = _mm256_set1_ps(_cvtsh_ss(panel.biases[lane]));
            alignas(32) std::uint8_t codes[q4BytesPerRow];
            // One row's codes lie a word at a time with the other rows' words between them.
            // Copying them together first gives unpack the contiguous bytes it reads; the low
            // nibbles then fill values 0 to 31 and the high nibbles values 32 to 63.
            for (int w = 0; w < q4WordsPerRow; ++w)
                std::memcpy(codes + q4BytesPerWord * w, panel.codes[w][lane], q4BytesPerWord);
            float* values = outRow + b * q4GroupSize;
            for (int i = 0; i < 4; ++i) {
                CodePair pair = unpack(codes, i);
                _mm256_storeu_ps(values + 8 * i, _mm256_fmadd_ps(pair.low, scale, bias));
                _mm256_storeu_ps(values + 32 + 8 * i, _mm256_fmadd_ps(pair.high, scale, bias));
            }
        }
    }
}

// e^x to within one unit in the last place: x = (n + f) ln 2 with |f| <=
// 1/2, e^(f ln 2) by its Taylor series to the seventh power, 2^n as 2^(n/2) 2^(n - n/2), so
// that results below the smallest normal float round to subnormals and 0 once, as e^x does.
// Past 89 e^x is infinite in float and below -104 it rounds to 0, so x is clamped there
// (NaN stays NaN).
VELMIO_AVX2 __m256 expVector(__m256 x)
{
    // The operand order matters: min and max return their second operand when either is NaN, so a
    // NaN in x passes through both. With the operands exchanged it would turn into one of the
    // limits.
    x = _mm256_min_ps(_mm256_set1_ps(89.0f), _mm256_max_ps(_mm256_set1_ps(-104.0f), x));
    __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // ln 2 is subtracted in two parts, 0.693145752 and a small correction, because a single float
    // constant would lose accuracy once multiplied by a large n. For x = 1, n is 1 and r is about
    // 0.30685; the polynomial gives about 1.35914, and doubling it gives 2.71828.
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693145752f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(1.42860677e-6f), r);
    __m256 p = _mm256_set1_ps(1.0f / 5040.0f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 720.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    const __m256i bias = _mm256_set1_epi32(127);
    __m256i whole = _mm256_cvtps_epi32(n);
    // The clamp lets n run from -150 to 128, and neither end fits the exponent field of one normal
    // float. Halving keeps both factors normal: 128 becomes 64 and 64, -150 becomes -75 and -75.
    // The shift rounds down, so -3 becomes -2 and -1.
    __m256i half = _mm256_srai_epi32(whole, 1);
    __m256 first = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(half, bias), 23));
    __m256 second = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(_mm256_sub_epi32(whole, half), bias), 23));
    // p must be multiplied by one factor and then by the other. Joining the two powers first would
    // give infinity at n = 128, although e^88.7, for example, is still finite.
    return _mm256_mul_ps(_mm256_mul_ps(p, first), second);
}

// With e = e^-|g| <= 1: silu(g) = g / (1 + e) for g >= 0 and g * e / (1 + e) below, so the
// exponential never overflows.
VELMIO_AVX2 void siluGate(const float* gate, const float* up, float* out, std::int64_t n)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 one = _mm256_set1_ps(1.0f);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 g = _mm256_loadu_ps(gate + i);
        // Setting the sign bit gives -|g| without a branch, for either sign of g.
        __m256 e = expVector(_mm256_or_ps(g, signBit));
        // blendv chooses by the sign bit of g and takes g * e for negative lanes. For g = -2, e is
        // about 0.1353, the numerator -0.2707 and the quotient -0.2384.
        __m256 numerator = _mm256_blendv_ps(g, _mm256_mul_ps(g, e), g);
        __m256 silu = _mm256_div_ps(numerator, _mm256_add_ps(one, e));
        _mm256_storeu_ps(out + i, _mm256_mul_ps(silu, _mm256_loadu_ps(up + i)));
    }
    for (; i < n; ++i)
        out[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

// gelu(x) = x / 2 (1 + tanh u) = x / (1 + e^(-2u)), with u = sqrt(2 / pi) (x + 0.044715 x^3),
// and with t = e^-|2u| <= 1 that is x / (1 + t) for x >= 0 and x t / (1 + t) below: the
// same function without the cancellation of 1 + tanh u where tanh u nears -1, so that the
// negative tail keeps its relative accuracy down to the subnormals.
constexpr float geluLinear = 2.0f * 0.7978845608028654f;
// The factor 2 of 2u is folded into both constants, so 2u comes from one polynomial, x *
// (geluCubic * x^2 + geluLinear). That bracket is positive, hence 2u has the sign of x.
constexpr float geluCubic = geluLinear * 0.044715f;

float geluOf(float x)
{
    // At x = 1 the exponent is about -1.6671 and t about 0.1888, so the result is 1 / 1.1888 =
    // 0.8412; at x = -1 it is -0.1888 / 1.1888 = -0.1588.
    float t = std::exp(-std::fabs(x * (geluCubic * x * x + geluLinear)));
    return (x < 0.0f ? x * t : x) / (1.0f + t);
}

VELMIO_AVX2 void geluTanh(const float* x, float* out, std::int64_t n)
{
    const __m256 linear = _mm256_set1_ps(geluLinear), cubic = _mm256_set1_ps(geluCubic);
    const __m256 signBit = _mm256_set1_ps(-0.0f), one = _mm256_set1_ps(1.0f);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 v = _mm256_loadu_ps(x + i);
        __m256 twoU = _mm256_mul_ps(v, _mm256_fmadd_ps(cubic, _mm256_mul_ps(v, v), linear));
        __m256 t = expVector(_mm256_or_ps(twoU, signBit));
        __m256 numerator = _mm256_blendv_ps(v, _mm256_mul_ps(v, t), v);
        _mm256_storeu_ps(out + i, _mm256_div_ps(numerator, _mm256_add_ps(one, t)));
    }
    for (; i < n; ++i)
        out[i] = geluOf(x[i]);
}

// Turns the first count entries into probabilities in place, in three passes: find the maximum,
// exponentiate and sum, then divide by the sum. length must be at least count.
VELMIO_AVX2 void softmaxPrefix(float* row, std::int64_t count, std::int64_t length)
{
    // Starting from a real entry instead of 0 keeps the maximum right when all scores are
    // negative. It also means row[0] is read before count is looked at.
    __m256 top = _mm256_set1_ps(row[0]);
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8)
        top = _mm256_max_ps(top, _mm256_loadu_ps(row + i));
    __m128 half = _mm_max_ps(_mm256_castps256_ps128(top), _mm256_extractf128_ps(top, 1));
    half = _mm_max_ps(half, _mm_movehl_ps(half, half));
    half = _mm_max_ss(half, _mm_movehdup_ps(half));
    float maximum = _mm_cvtss_f32(half);
    for (; i < count; ++i)
        maximum = std::max(maximum, row[i]);

    // Subtracting the maximum leaves the quotients unchanged but makes the largest term e^0 = 1,
    // so no exponential overflows. Scores 1000 and 1001 become 0.3679 and 1, which normalise to
    // 0.2689 and 0.7311.
    __m256 shift = _mm256_set1_ps(maximum);
    __m256 sums = _mm256_setzero_ps();
    for (i = 0; i + 8 <= count; i += 8) {
        __m256 e = expVector(_mm256_sub_ps(_mm256_loadu_ps(row + i), shift));
        _mm256_storeu_ps(row + i, e);
        sums = _mm256_add_ps(sums, e);
    }
    float sum = horizontalSum(sums);
    for (; i < count; ++i) {
        row[i] = std::exp(row[i] - maximum);
        sum += row[i];
    }
    __m256 inverse = _mm256_set1_ps(1.0f / sum);
    for (i = 0; i + 8 <= count; i += 8)
        _mm256_storeu_ps(row + i, _mm256_mul_ps(_mm256_loadu_ps(row + i), inverse));
    for (; i < count; ++i)
        row[i] *= 1.0f / sum;
    // Entries from count up to length get probability 0 whatever they held, and they take no part
    // in the maximum or the sum.
    std::fill(row + count, row + length, 0.0f);
}

// The remainder uses the same conversion instruction and rounding as the vectors, so a value's
// result does not depend on its position. Magnitudes of 65520 and above round to infinity in half
// precision.
VELMIO_AVX2 void toHalf(const float* x, std::uint16_t* out, std::int64_t n)
{
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
            _mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    for (; i < n; ++i)
        out[i] = static_cast<std::uint16_t>(_cvtss_sh(x[i], _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

// Reads exactly eight halves, at any alignment. Callers must have eight left, which is why each
// loop over it stops at the last whole vector and leaves the rest to f16ToFloat.
VELMIO_AVX2 __m256 loadHalf(const std::uint16_t* x)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)));
}

VELMIO_AVX2 void fromHalf(const std::uint16_t* x, float* out, std::int64_t n)
{
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, loadHalf(x + i));
    for (; i < n; ++i)
        out[i] = f16ToFloat(x[i]);
}

// Scores a fixed number of queries against every key, so that a key's halves are converted once
// and used for all of them. Making the count a template argument lets the inner loops unroll and
// the accumulators stay in registers.
template <int Queries>
VELMIO_AVX2 void halfScoresSet(const float* q, std::int64_t qStride, const std::uint16_t* keys, std::int64_t slots,
    int headDim, float scale, float* scores, std::int64_t scoreStride)
{
    for (std::int64_t s = 0; s < slots; ++s) {
        const std::uint16_t* key = keys + s * headDim;
        __m256 acc[Queries];
#pragma GCC unroll 4
        for (int j = 0; j < Queries; ++j)
            acc[j] = _mm256_setzero_ps();
        int d = 0;
        for (; d + 8 <= headDim; d += 8) {
            __m256 k = loadHalf(key + d);
#pragma GCC unroll 4
            for (int j = 0; j < Queries; ++j)
                acc[j] = _mm256_fmadd_ps(k, _mm256_loadu_ps(q + j * qStride + d), acc[j]);
        }
#pragma GCC unroll 4
        for (int j = 0; j < Queries; ++j) {
            float sum = horizontalSum(acc[j]);
            // Continues from d, where the vector loop stopped, for head sizes that are not a
            // multiple of 8. Each query repeats the conversion of these few key elements.
            for (int e = d; e < headDim; ++e)
                sum += q[j * qStride + e] * f16ToFloat(key[e]);
            scores[j * scoreStride + s] = scale * sum;
        }
    }
}

VELMIO_AVX2 void halfScores(const float* q, int queries, std::int64_t qStride, const std::uint16_t* keys,
    std::int64_t slots, int headDim, float scale, float* scores, std::int64_t scoreStride)
{
    constexpr decltype(&halfScoresSet<1>) sets[] = {halfScoresSet<1>, halfScoresSet<2>, halfScoresSet<3>,
        halfScoresSet<4>};
    // Takes four queries at a time and picks the instance for what is left: six queries run
    // halfScoresSet<4> at j = 0 and halfScoresSet<2> at j = 4. Query and score pointers advance by
    // their own strides.
    for (int j = 0; j < queries; j += 4)
        sets[std::min(4, queries - j) - 1](q + j * qStride, qStride, keys, slots, headDim, scale,
            scores + j * scoreStride, scoreStride);
}

// Output columns [d, d + 8 * Width) of Queries queries, accumulated over every slot.
template <int Queries, int Width>
VELMIO_AVX2 void halfWeightedSumSet(const float* weights, std::int64_t weightStride, const std::uint16_t* values,
    std::int64_t slots, int headDim, int d, float* out, std::int64_t outStride)
{
    // At the largest size, four queries by two vectors, this is eight sums; with two value vectors
    // and one weight that makes 11 of the 16 registers. The sums can therefore stay in registers
    // over all slots.
    __m256 acc[Queries][Width];
#pragma GCC unroll 4
    for (int j = 0; j < Queries; ++j) {
#pragma GCC unroll 2
        for (int w = 0; w < Width; ++w)
            acc[j][w] = _mm256_setzero_ps();
    }
    for (std::int64_t s = 0; s < slots; ++s) {
        __m256 v[Width];
#pragma GCC unroll 2
        for (int w = 0; w < Width; ++w)
            v[w] = loadHalf(values + s * headDim + d + 8 * w);
#pragma GCC unroll 4
        for (int j = 0; j < Queries; ++j) {
            __m256 weight = _mm256_broadcast_ss(weights + j * weightStride + s);
#pragma GCC unroll 2
            for (int w = 0; w < Width; ++w)
                acc[j][w] = _mm256_fmadd_ps(weight, v[w], acc[j][w]);
        }
    }
#pragma GCC unroll 4
    for (int j = 0; j < Queries; ++j) {
#pragma GCC unroll 2
        // Stores over the old contents of out instead of adding to them, so out needs no clearing
        // beforehand, and zero slots give zeros.
        for (int w = 0; w < Width; ++w)
            _mm256_storeu_ps(out + j * outStride + d + 8 * w, acc[j][w]);
    }
}

// Splits the columns into strips and walks all slots once for each strip. A headDim of 28 is
// handled as one strip of 16, one of 8 and four single columns.
template <int Queries>
VELMIO_AVX2 void halfWeightedSumQueries(const float* weights, std::int64_t weightStride, const std::uint16_t* values,
    std::int64_t slots, int headDim, float* out, std::int64_t outStride)
{
    int d = 0;
    for (; d + 16 <= headDim; d += 16)
        halfWeightedSumSet<Queries, 2>(weights, weightStride, values, slots, headDim, d, out, outStride);
    for (; d + 8 <= headDim; d += 8)
        halfWeightedSumSet<Queries, 1>(weights, weightStride, values, slots, headDim, d, out, outStride);
    for (; d < headDim; ++d) {
        for (int j = 0; j < Queries; ++j) {
            float sum = 0.0f;
            for (std::int64_t s = 0; s < slots; ++s)
                sum += weights[j * weightStride + s] * f16ToFloat(values[s * headDim + d]);
            out[j * outStride + d] = sum;
        }
    }
}

VELMIO_AVX2 void halfWeightedSum(const float* weights, int queries, std::int64_t weightStride,
    const std::uint16_t* values, std::int64_t slots, int headDim, float* out, std::int64_t outStride)
{
    constexpr decltype(&halfWeightedSumQueries<1>) sets[] = {halfWeightedSumQueries<1>, halfWeightedSumQueries<2>,
        halfWeightedSumQueries<3>, halfWeightedSumQueries<4>};
    for (int j = 0; j < queries; j += 4)
        sets[std::min(4, queries - j) - 1](weights + j * weightStride, weightStride, values, slots, headDim,
            out + j * outStride, outStride);
}

// Six rows by two vectors: twelve sums, two rows of b and a broadcast fill 15 of the 16
// registers.
struct FloatTiles256 {
    static constexpr int rows = 6;
    static constexpr std::int64_t columns = 16;

    // Lanes [0, count) of a vector set, for the loads and stores of a partial tile.
    VELMIO_AVX2 static __m256i firstLanes(std::int64_t count)
    {
        // A lane is selected when its index is below count, so counts of 8 or more select all
        // lanes and counts of 0 or less none. For a tile 11 columns wide, low covers all eight
        // lanes and high, from 11 - 8 = 3, the first three.
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }

    // Computes alpha * a * b for Rows rows and up to 16 columns, adding to c if add is set. Full
    // is a compile-time choice, so whole tiles carry no masking cost.
    template <int Rows, bool Full>
    VELMIO_AVX2 static void tile(std::int64_t k, const float* a, std::int64_t lda, const float* b, std::int64_t ldb,
        float alpha, float* c, std::int64_t ldc, std::int64_t count, bool add)
    {
        const __m256i low = firstLanes(count), high = firstLanes(count - 8);
        __m256 sums0[Rows], sums1[Rows];
#pragma GCC unroll 6
        for (int r = 0; r < Rows; ++r)
            sums0[r] = sums1[r] = _mm256_setzero_ps();
        for (std::int64_t t = 0; t < k; ++t) {
            const float* row = b + t * ldb;
            // Masked lanes load as 0 and their memory is not accessed, so a partial tile may end
            // at the very end of b.
            __m256 b0 = Full ? _mm256_loadu_ps(row) : _mm256_maskload_ps(row, low);
            __m256 b1 = Full ? _mm256_loadu_ps(row + 8) : _mm256_maskload_ps(row + 8, high);
#pragma GCC unroll 6
            for (int r = 0; r < Rows; ++r) {
                __m256 x = _mm256_broadcast_ss(a + r * lda + t);
                sums0[r] = _mm256_fmadd_ps(x, b0, sums0[r]);
                sums1[r] = _mm256_fmadd_ps(x, b1, sums1[r]);
            }
        }
        // alpha is applied once to the finished sums rather than to every product, which leaves
        // the inner loop with multiply-adds alone.
        const __m256 scale = _mm256_set1_ps(alpha);
#pragma GCC unroll 6
        for (int r = 0; r < Rows; ++r) {
            float* out = c + r * ldc;
            __m256 v0 = _mm256_mul_ps(scale, sums0[r]), v1 = _mm256_mul_ps(scale, sums1[r]);
            if (Full) {
                // Without add, c is never read, so it may hold anything beforehand, NaN included.
                if (add) {
                    v0 = _mm256_add_ps(v0, _mm256_loadu_ps(out));
                    v1 = _mm256_add_ps(v1, _mm256_loadu_ps(out + 8));
                }
                _mm256_storeu_ps(out, v0);
                _mm256_storeu_ps(out + 8, v1);
            } else {
                if (add) {
                    v0 = _mm256_add_ps(v0, _mm256_maskload_ps(out, low));
                    v1 = _mm256_add_ps(v1, _mm256_maskload_ps(out + 8, high));
                }
                // Only the first count columns are written; whatever lies beyond them in c stays
                // as it was.
                _mm256_maskstore_ps(out, low, v0);
                _mm256_maskstore_ps(out + 8, high, v1);
            }
        }
    }
};

VELMIO_AVX2 void floatMatmul(std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
    std::int64_t lda, const float* b, std::int64_t ldb, float* c, std::int64_t ldc)
{
    floatMatmulOn<FloatTiles256>(m, n, k, alpha, a, lda, b, ldb, c, ldc);
}

// C++ requires designated initializers in declaration order, so a new entry must be placed where
// KernelTable declares it. The 4-bit products are shared templates, tied to this instruction set
// through Avx2Products.
constexpr KernelTable table = {
    .name = "avx2+fma+f16c",
    .dot = dot,
    .axpy = axpy,
    .sumSquares = sumSquares,
    .scaleByWeight = scaleByWeight,
    .q16Quantize = q16Quantize,
    .q8Quantize = q8Quantize,
    .q4Matmul = q4Matmul<Avx2Products>,
    .q16Split = q16Split,
    .q4Decode = q4Decode<Avx2Products>,
    .q4Dequantize = q4Dequantize,
    .siluGate = siluGate,
    .geluTanh = geluTanh,
    .softmaxPrefix = softmaxPrefix,
    .toHalf = toHalf,
    .fromHalf = fromHalf,
    .halfScores = halfScores,
    .halfWeightedSum = halfWeightedSum,
    .floatMatmul = floatMatmul,
};

}

const KernelTable& avx2Table()
{
    return table;
}

// Works on a copy, so the table that avx2Table returns is unaffected. q16Split stays the one
// above, so a replacement q4Decode has to read its layout: signed high bytes and unsigned low
// bytes, both in code order.
KernelTable avx2TableWith(const char* name, decltype(KernelTable::q4Matmul) q4Matmul, decltype(KernelTable::q4Decode) q4Decode)
{
    KernelTable products = table;
    products.name = name;
    products.q4Matmul = q4Matmul;
    products.q4Decode = q4Decode;
    return products;
}

}
