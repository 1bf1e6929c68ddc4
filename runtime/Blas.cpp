/*
 * Hands a row-major float matrix product to OpenBLAS through its CBLAS interface.
 */
#include "Blas.h"

#include <cblas.h>

namespace velmio::runtime {

void sgemm(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha,
    const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc)
{
    // The static's initialiser runs once, and other threads making their first call wait until it
    // has finished.
    static const bool singleThreaded = [] {
        openblas_set_num_threads(1);
        return true;
    }();
    (void)singleThreaded;
    // Sizes and strides are narrowed to int, so each must fit in one.
    cblas_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans,
        static_cast<int>(m), static_cast<int>(n), static_cast<int>(k), alpha, a, static_cast<int>(lda), b,
        static_cast<int>(ldb), beta, c, static_cast<int>(ldc));
}

}
