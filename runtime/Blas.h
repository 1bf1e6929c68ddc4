#pragma once

#include <cstdint>

namespace velmio::runtime {

// Row-major C [m, n] = alpha · op(A) · op(B) + beta · C on the calling thread only.
// The runtime's own ThreadPool splits the work, so OpenBLAS is kept to one thread
// (its threads would otherwise contend with ours).
void sgemm(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha,
    const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc);

}
