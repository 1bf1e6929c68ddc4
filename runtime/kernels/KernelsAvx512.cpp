// The AVX2 kernels with the 4-bit products on AVX-512 (F, BW, VL and VNNI): whole panels
// of weight rows on 512-bit vectors, the integer sums taken by the VNNI dot-product
// instructions. Every function here carries VELMIO_AVX512; reached
// only when CPUID reports all of them beside AVX2, FMA and F16C.
#include "Kernels.h"

#include <algorithm>
#include <cstring>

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
#include "FloatMatmul.inl"

// Whole panels on 512-bit vectors, one row a lane, with the EVEX form of the VNNI dot
// product (some CPUs with AVX-512 VNNI lack the VEX forms of AVX-VNNI).
struct Avx512Products {
    // Two blocks' sums and an accumulator for each of six activation rows, beside the
    // panel's codes, fit the 32 registers.
    static constexpr int xTile = 6;

    VELMIO_AVX512 static __m512 loadHalves16(const std::uint16_t* halves)
    {
        return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(halves)));
    }

    VELMIO_AVX512 static __m512i broadcastWord16(const void* bytes) { return _mm512_set1_epi32(loadWord(bytes)); }

    // Word w of a panel's sixteen rows: codes 4w..4w+3, then codes 32+4w..32+4w+3.
    struct PanelWord {
        __m512i first;
        __m512i second;
    };

    VELMIO_AVX512 static PanelWord splitPanelWord(const Q4Panel& panel, int w)
    {
        const __m512i nibble = _mm512_set1_epi8(0x0f);
        __m512i bytes = _mm512_loadu_si512(panel.codes[w]);
        return { _mm512_and_si512(bytes, nibble), _mm512_and_si512(_mm512_srli_epi16(bytes, 4), nibble) };
    }

    // A whole panel against one activation row: the codes times the split codes' signed
    // high bytes and their unsigned low bytes times the codes, each in two chains.
    VELMIO_AVX512 static void decodePanel(const Q4Panel* panel, std::int64_t blocksPerRow, const Q16Block* x,
        const Q16Split* split, float* out)
    {
        __m512 acc = _mm512_setzero_ps();
        for (std::int64_t b = 0; b < blocksPerRow; ++b, ++panel) {
            prefetchAhead(panel);
            const Q16Split& codes = split[b];
            __m512i highSums[2] = { _mm512_setzero_si512(), _mm512_setzero_si512() };
            __m512i lowSums[2] = { _mm512_setzero_si512(), _mm512_setzero_si512() };
#pragma GCC unroll 8
            for (int w = 0; w < q4WordsPerRow; ++w) {
                const PanelWord word = splitPanelWord(*panel, w);
                const int k = q4BytesPerWord * w;
                highSums[w % 2] = _mm512_dpbusd_epi32(highSums[w % 2], word.first, broadcastWord16(codes.high + k));
                highSums[w % 2] = _mm512_dpbusd_epi32(highSums[w % 2], word.second,
                    broadcastWord16(codes.high + q4BytesPerRow + k));
                lowSums[w % 2] = _mm512_dpbusd_epi32(lowSums[w % 2], broadcastWord16(codes.low + k), word.first);
                lowSums[w % 2] = _mm512_dpbusd_epi32(lowSums[w % 2],
                    broadcastWord16(codes.low + q4BytesPerRow + k), word.second);
            }
            __m512i high = _mm512_add_epi32(highSums[0], highSums[1]);
            __m512i sums = _mm512_add_epi32(_mm512_slli_epi32(high, 8), _mm512_add_epi32(lowSums[0], lowSums[1]));
            acc = _mm512_fmadd_ps(_mm512_cvtepi32_ps(sums),
                _mm512_mul_ps(loadHalves16(panel->scales), _mm512_set1_ps(x[b].scale)), acc);
            acc = _mm512_fmadd_ps(loadHalves16(panel->biases), _mm512_set1_ps(x[b].sum), acc);
        }
        _mm512_storeu_ps(out, acc);
    }

    // A whole panel against activation rows [0, XRows) of x, into out + i * outStride: each
    // word of codes serves every activation row, whose four codes of it go to every lane.
    template <int XRows>
    VELMIO_AVX512 static void matmulPanel(const Q4Panel* panel, std::int64_t blocksPerRow, const Q8Block* x, float* out,
        std::int64_t outStride)
    {
        __m512 acc[XRows];
#pragma GCC unroll 8
        for (int i = 0; i < XRows; ++i)
            acc[i] = _mm512_setzero_ps();
        for (std::int64_t b = 0; b < blocksPerRow; ++b, ++panel) {
            __m512i first[XRows];
            __m512i second[XRows];
#pragma GCC unroll 8
            for (int i = 0; i < XRows; ++i) {
                first[i] = _mm512_setzero_si512();
                second[i] = _mm512_setzero_si512();
            }
#pragma GCC unroll 8
            for (int w = 0; w < q4WordsPerRow; ++w) {
                const PanelWord word = splitPanelWord(*panel, w);
                const int k = q4BytesPerWord * w;
#pragma GCC unroll 8
                for (int i = 0; i < XRows; ++i) {
                    const Q8Block& input = x[i * blocksPerRow + b];
                    first[i] = _mm512_dpbusd_epi32(first[i], word.first, broadcastWord16(input.codes + k));
                    second[i] = _mm512_dpbusd_epi32(second[i], word.second, broadcastWord16(input.codes + q8BlockSize + k));
                }
            }
            const __m512 scales = loadHalves16(panel->scales);
            const __m512 biases = loadHalves16(panel->biases);
#pragma GCC unroll 8
            for (int i = 0; i < XRows; ++i) {
                const Q8Block& input = x[i * blocksPerRow + b];
                acc[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(first[i]), _mm512_mul_ps(scales, _mm512_set1_ps(input.scales[0])), acc[i]);
                acc[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(second[i]), _mm512_mul_ps(scales, _mm512_set1_ps(input.scales[1])), acc[i]);
                acc[i] = _mm512_fmadd_ps(biases, _mm512_set1_ps(input.sum), acc[i]);
            }
        }
#pragma GCC unroll 8
        for (int i = 0; i < XRows; ++i)
            _mm512_storeu_ps(out + i * outStride, acc[i]);
    }
};

// Six rows by two 512-bit vectors; past the last full tile the loads and stores are masked.
struct FloatTiles512 {
    static constexpr int rows = 6;
    static constexpr std::int64_t columns = 32;

    VELMIO_AVX512 static __mmask16 firstLanes(std::int64_t count)
    {
        return count >= 16 ? __mmask16(0xffff) : count <= 0 ? __mmask16(0) : __mmask16((1u << count) - 1);
    }

    template <int Rows, bool Full>
    VELMIO_AVX512 static void tile(std::int64_t k, const float* a, std::int64_t lda, const float* b, std::int64_t ldb,
        float alpha, float* c, std::int64_t ldc, std::int64_t count, bool add)
    {
        const __mmask16 low = firstLanes(count), high = firstLanes(count - 16);
        __m512 sums0[Rows], sums1[Rows];
#pragma GCC unroll 6
        for (int r = 0; r < Rows; ++r)
            sums0[r] = sums1[r] = _mm512_setzero_ps();
        for (std::int64_t t = 0; t < k; ++t) {
            const float* row = b + t * ldb;
            __m512 b0 = Full ? _mm512_loadu_ps(row) : _mm512_maskz_loadu_ps(low, row);
            __m512 b1 = Full ? _mm512_loadu_ps(row + 16) : _mm512_maskz_loadu_ps(high, row + 16);
#pragma GCC unroll 6
            for (int r = 0; r < Rows; ++r) {
                __m512 x = _mm512_set1_ps(a[r * lda + t]);
                sums0[r] = _mm512_fmadd_ps(x, b0, sums0[r]);
                sums1[r] = _mm512_fmadd_ps(x, b1, sums1[r]);
            }
        }
        const __m512 scale = _mm512_set1_ps(alpha);
#pragma GCC unroll 6
        for (int r = 0; r < Rows; ++r) {
            float* out = c + r * ldc;
            __m512 v0 = _mm512_mul_ps(scale, sums0[r]), v1 = _mm512_mul_ps(scale, sums1[r]);
            if (add) {
                v0 = _mm512_add_ps(v0, _mm512_maskz_loadu_ps(low, out));
                v1 = _mm512_add_ps(v1, _mm512_maskz_loadu_ps(high, out + 16));
            }
            _mm512_mask_storeu_ps(out, low, v0);
            _mm512_mask_storeu_ps(out + 16, high, v1);
        }
    }
};

VELMIO_AVX512 void floatMatmul(std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
    std::int64_t lda, const float* b, std::int64_t ldb, float* c, std::int64_t ldc)
{
    floatMatmulOn<FloatTiles512>(m, n, k, alpha, a, lda, b, ldb, c, ldc);
}

}

const KernelTable& avx512Table()
{
    static const KernelTable table = [] {
        KernelTable products = avx2TableWith("avx512", q4Matmul<Avx512Products>, q4Decode<Avx512Products>);
        products.floatMatmul = floatMatmul;
        return products;
    }();
    return table;
}

}
