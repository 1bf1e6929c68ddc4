// The AVX2 kernels with the 4-bit products' integer sums taken by AVX-VNNI's dot-product
// instructions on 256-bit vectors. Every function here carries VELMIO_AVX_VNNI; reached
// only when CPUID reports AVX-VNNI beside AVX2, FMA and F16C.
#include "Kernels.h"

#include <algorithm>
#include <immintrin.h>

#define VELMIO_AVX_VNNI __attribute__((target("avx2,fma,f16c,avxvnni")))
#define VELMIO_TARGET VELMIO_AVX_VNNI

namespace velmio::runtime {

const KernelTable& avx2Table();

namespace {

#include "Q4Products256.inl"

struct AvxVnniProducts : Tiles256<AvxVnniProducts> {
    // Eight partial sums of code * activation code over one group (each below 2^22, exact).
    VELMIO_AVX_VNNI static __m256i codeDot(const Codes16& codes, const Q16Block& x)
    {
        const auto* q = reinterpret_cast<const __m256i*>(x.codes);
        // Two chains of accumulation, so that neither waits on the other's latency.
        __m256i low = _mm256_dpwssd_avx_epi32(_mm256_setzero_si256(), codes.c[0], _mm256_loadu_si256(q));
        __m256i high = _mm256_dpwssd_avx_epi32(_mm256_setzero_si256(), codes.c[2], _mm256_loadu_si256(q + 2));
        low = _mm256_dpwssd_avx_epi32(low, codes.c[1], _mm256_loadu_si256(q + 1));
        high = _mm256_dpwssd_avx_epi32(high, codes.c[3], _mm256_loadu_si256(q + 3));
        return _mm256_add_epi32(low, high);
    }

    // Eight partial sums of code * activation code over one group of one weight row: the
    // codes times the signed high bytes, and the unsigned low bytes times the codes, each
    // below 8 * 15 * 255 a lane.
    VELMIO_AVX_VNNI static __m256i splitDot(const std::uint8_t* codes, const Q16Split& x)
    {
        const __m256i nibble = _mm256_set1_epi8(0x0f);
        __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes));
        __m256i first = _mm256_and_si256(bytes, nibble);  // codes 0..31
        __m256i second = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);  // codes 32..63
        const auto* high = reinterpret_cast<const __m256i*>(x.high);
        const auto* low = reinterpret_cast<const __m256i*>(x.low);
        __m256i highSums = _mm256_dpbusd_avx_epi32(_mm256_setzero_si256(), first, _mm256_loadu_si256(high));
        highSums = _mm256_dpbusd_avx_epi32(highSums, second, _mm256_loadu_si256(high + 1));
        __m256i lowSums = _mm256_dpbusd_avx_epi32(_mm256_setzero_si256(), _mm256_loadu_si256(low), first);
        lowSums = _mm256_dpbusd_avx_epi32(lowSums, _mm256_loadu_si256(low + 1), second);
        return _mm256_add_epi32(_mm256_slli_epi32(highSums, 8), lowSums);
    }
};

}

const KernelTable& avxVnniTable()
{
    static const KernelTable table = [] {
        KernelTable products = avx2Table();
        products.name = "avxvnni";
        products.q4Matmul = q4Matmul<AvxVnniProducts>;
        products.q4Decode = q4Decode<AvxVnniProducts>;
        return products;
    }();
    return table;
}

}
