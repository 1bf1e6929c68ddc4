// The AVX2 kernels with the 4-bit products on AVX-512 (F, BW, VL and VNNI): whole quads of
// weight rows on 512-bit vectors, single rows on 256-bit ones, the integer sums taken by
// the VNNI dot-product instructions. Every function here carries VELMIO_AVX512; reached
// only when CPUID reports all of them beside AVX2, FMA and F16C.
#include "Kernels.h"

#include <algorithm>

// GCC 12's own AVX-512 intrinsics leave an unused operand undefined on purpose, which its
// flow analysis then reports inside them (fixed in GCC 13).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#define VELMIO_AVX512 __attribute__((target("avx2,fma,f16c,avx512f,avx512bw,avx512vl,avx512vnni")))
#define VELMIO_TARGET VELMIO_AVX512

namespace velmio::runtime {

// The AVX2 table with other 4-bit products (KernelsAvx2.cpp).
KernelTable avx2TableWith(const char* name, decltype(KernelTable::q4Matmul) q4Matmul, decltype(KernelTable::q4Decode) q4Decode);

namespace {

#include "Q4Products256.inl"

// Single rows on 256-bit vectors with the EVEX form of the VNNI dot product (some CPUs
// with AVX-512 VNNI lack the VEX forms of AVX-VNNI); whole quads on 512-bit vectors.
struct Avx512Products : Tiles256<Avx512Products>, VnniDots256<Avx512Products> {
    // Four 512-bit accumulators, twelve activation vectors (codes in two orders, scales)
    // and a quad of weight rows fit the 32 registers.
    static constexpr int xTile = 4;

    VELMIO_AVX512 static __m256i dpbusd(__m256i sum, __m256i a, __m256i b) { return _mm256_dpbusd_epi32(sum, a, b); }

    // A whole quad against one activation row: two weight rows a vector, as their codes lie
    // side by side in the quad, against the split activation codes repeated in both halves.
    VELMIO_AVX512 static void decodeQuad(const Q4Quad* quads, std::int64_t blocksPerRow, const Q16Block* x,
        const Q16Split* split, float* y, std::int64_t row)
    {
        const Q4Quad* quad = quads + q4QuadIndex(row, 0, blocksPerRow);
        const __m512i nibble = _mm512_set1_epi8(0x0f);
        // The scales of rows 0 and 1 (then 2 and 3) across the two halves of a vector.
        const __m512i pairLanes[2] = { _mm512_set_epi32(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0),
            _mm512_set_epi32(3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2) };
        __m512 acc[2] = { _mm512_setzero_ps(), _mm512_setzero_ps() };
        __m128 biasSum = _mm_setzero_ps();
        for (std::int64_t b = 0; b < blocksPerRow; ++b, ++quad) {
            prefetchAhead(quad);
            const __m512 scales
                = _mm512_castps128_ps512(_mm_mul_ps(loadHalves(quad->scales), _mm_set1_ps(x[b].scale)));
            biasSum = _mm_fmadd_ps(loadHalves(quad->biases), _mm_set1_ps(x[b].sum), biasSum);
            const auto* high = reinterpret_cast<const __m256i*>(split[b].high);
            const auto* low = reinterpret_cast<const __m256i*>(split[b].low);
            const __m512i high0 = _mm512_broadcast_i64x4(_mm256_loadu_si256(high));
            const __m512i high1 = _mm512_broadcast_i64x4(_mm256_loadu_si256(high + 1));
            const __m512i low0 = _mm512_broadcast_i64x4(_mm256_loadu_si256(low));
            const __m512i low1 = _mm512_broadcast_i64x4(_mm256_loadu_si256(low + 1));
#pragma GCC unroll 2
            for (int pair = 0; pair < 2; ++pair) {
                __m512i bytes = _mm512_loadu_si512(quad->codes[2 * pair]);
                __m512i first = _mm512_and_si512(bytes, nibble);
                __m512i second = _mm512_and_si512(_mm512_srli_epi16(bytes, 4), nibble);
                __m512i highSums = _mm512_dpbusd_epi32(_mm512_setzero_si512(), first, high0);
                highSums = _mm512_dpbusd_epi32(highSums, second, high1);
                __m512i lowSums = _mm512_dpbusd_epi32(_mm512_setzero_si512(), low0, first);
                lowSums = _mm512_dpbusd_epi32(lowSums, low1, second);
                __m512 dot = _mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_slli_epi32(highSums, 8), lowSums));
                acc[pair] = _mm512_fmadd_ps(dot, _mm512_permutexvar_ps(pairLanes[pair], scales), acc[pair]);
            }
        }
        alignas(16) float bias[q4RowsPerQuad];
        _mm_store_ps(bias, biasSum);
#pragma GCC unroll 2
        for (int pair = 0; pair < 2; ++pair) {
            __m256 first = _mm512_castps512_ps256(acc[pair]);
            __m256 second = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(acc[pair]), 1));
            y[row + 2 * pair] = horizontalSum(first) + bias[2 * pair];
            y[row + 2 * pair + 1] = horizontalSum(second) + bias[2 * pair + 1];
        }
    }

    // A whole quad against XRows activation rows: two weight rows a vector, as their codes
    // lie side by side in the quad, paired with each activation group's codes as the
    // 256-bit q8Dot pairs them (pairNibbles, pairActivations), repeated in both halves, so
    // that each 128-bit lane of the sums belongs to one row and one 32-block; then the two
    // pairs' sums reduced into one vector, so that the whole quad takes one float
    // conversion, scale and accumulation per activation row.
    template <int XRows>
    VELMIO_AVX512 static void matmulQuad(const Q4Quad* quads, std::int64_t blocksPerRow, const Q8Block* x, float* y,
        std::int64_t yStride, std::int64_t row)
    {
        const Q4Quad* quad = quads + q4QuadIndex(row, 0, blocksPerRow);
        const __m512i nibble = _mm512_set1_epi8(0x0f);
        // The 64-bit shifts that bring down the high nibbles in each row's high 128-bit lane.
        const __m512i highLanes = _mm512_set_epi64(4, 4, 0, 0, 4, 4, 0, 0);
        // The reduced sums' lanes, in 128-bit lanes of four: rows 0, 0, 2, 2 of the first
        // block, the same of the second, then rows 1, 1, 3, 3 of each.
        const __m512i rowLanes = _mm512_set_epi32(3, 3, 1, 1, 3, 3, 1, 1, 2, 2, 0, 0, 2, 2, 0, 0);
        // An activation group's two scales in the same lanes.
        const __m512i blockLanes = _mm512_set_epi32(1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0);
        __m512 acc[XRows];
        __m128 biasSum[XRows];
#pragma GCC unroll 8
        for (int i = 0; i < XRows; ++i) {
            biasSum[i] = _mm_setzero_ps();
            acc[i] = _mm512_setzero_ps();
        }
        for (std::int64_t b = 0; b < blocksPerRow; ++b, ++quad) {
            const __m512 weightScales
                = _mm512_permutexvar_ps(rowLanes, _mm512_castps128_ps512(loadHalves(quad->scales)));
            const __m128 biases = loadHalves(quad->biases);
            __m512i middle[XRows];
            __m512i ends[XRows];
            __m512 scales[XRows];
#pragma GCC unroll 8
            for (int i = 0; i < XRows; ++i) {
                const Q8Block& input = x[i * blocksPerRow + b];
                const auto* codes = reinterpret_cast<const __m256i*>(input.codes);
                middle[i] = _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(input.codes + 16)));
                ends[i] = _mm512_mask_blend_epi32(0xf0f0, _mm512_broadcast_i64x4(_mm256_loadu_si256(codes)),
                    _mm512_broadcast_i64x4(_mm256_loadu_si256(codes + 1)));
                scales[i] = _mm512_mul_ps(weightScales, _mm512_permutexvar_ps(blockLanes,
                    _mm512_castps128_ps512(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(input.scales))))));
                biasSum[i] = _mm_fmadd_ps(biases, _mm_set1_ps(input.sum), biasSum[i]);
            }
            // Rows 0 and 1, then 2 and 3, each as pairNibbles takes it.
            __m512i codeMiddle[2];
            __m512i codeEnds[2];
#pragma GCC unroll 2
            for (int pair = 0; pair < 2; ++pair) {
                const __m512i bytes = _mm512_loadu_si512(quad->codes[2 * pair]);
                const __m512i swapped = _mm512_shuffle_i64x2(bytes, bytes, _MM_SHUFFLE(2, 3, 0, 1));
                codeMiddle[pair] = _mm512_and_si512(_mm512_srlv_epi64(swapped, highLanes), nibble);
                codeEnds[pair] = _mm512_and_si512(_mm512_srlv_epi64(bytes, highLanes), nibble);
            }
#pragma GCC unroll 8
            for (int i = 0; i < XRows; ++i) {
                __m512i first = _mm512_dpbusd_epi32(_mm512_setzero_si512(), codeMiddle[0], middle[i]);
                __m512i second = _mm512_dpbusd_epi32(_mm512_setzero_si512(), codeMiddle[1], middle[i]);
                first = _mm512_dpbusd_epi32(first, codeEnds[0], ends[i]);
                second = _mm512_dpbusd_epi32(second, codeEnds[1], ends[i]);
                __m512i sums = _mm512_add_epi32(_mm512_unpacklo_epi64(first, second), _mm512_unpackhi_epi64(first, second));
                acc[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(sums), scales[i], acc[i]);
            }
        }
#pragma GCC unroll 8
        for (int i = 0; i < XRows; ++i) {
            // Both blocks' lanes added: rows 0, 0, 2, 2, then rows 1, 1, 3, 3.
            __m256 low = _mm512_castps512_ps256(acc[i]);
            __m256 high = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(acc[i]), 1));
            __m128 evenRows = _mm_add_ps(_mm256_castps256_ps128(low), _mm256_extractf128_ps(low, 1));
            __m128 oddRows = _mm_add_ps(_mm256_castps256_ps128(high), _mm256_extractf128_ps(high, 1));
            // hadd gives rows 0, 2, 1, 3.
            __m128 sums = _mm_permute_ps(_mm_hadd_ps(evenRows, oddRows), _MM_SHUFFLE(3, 1, 2, 0));
            _mm_storeu_ps(y + i * yStride + row, _mm_add_ps(sums, biasSum[i]));
        }
    }
};

}

const KernelTable& avx512Table()
{
    static const KernelTable table = avx2TableWith("avx512", q4Matmul<Avx512Products>, q4Decode<Avx512Products>);
    return table;
}

}
