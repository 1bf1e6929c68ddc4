// The AVX2 kernels with the 4-bit products' integer sums taken by AVX-VNNI's dot-product
// instructions on 256-bit vectors. Every function here carries VELMIO_AVX_VNNI; reached
// only when CPUID reports AVX-VNNI beside AVX2, FMA and F16C.
#include "Kernels.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>

#define VELMIO_AVX_VNNI __attribute__((target("avx2,fma,f16c,avxvnni")))
#define VELMIO_TARGET VELMIO_AVX_VNNI

namespace velmio::runtime {

// The AVX2 table with other 4-bit products (KernelsAvx2.cpp).
KernelTable avx2TableWith(const char* name, decltype(KernelTable::q4Matmul) q4Matmul, decltype(KernelTable::q4Decode) q4Decode);

namespace {

#include "Q4Products256.inl"

struct AvxVnniProducts : Tiles256<AvxVnniProducts>, VnniSums256<AvxVnniProducts> {
    VELMIO_AVX_VNNI static __m256i dpbusd(__m256i sum, __m256i a, __m256i b) { return _mm256_dpbusd_avx_epi32(sum, a, b); }
};

}

const KernelTable& avxVnniTable()
{
    static const KernelTable table = avx2TableWith("avxvnni", q4Matmul<AvxVnniProducts>, q4Decode<AvxVnniProducts>);
    return table;
}

}
