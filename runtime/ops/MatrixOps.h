#pragma once

#include "Tensor.h"
#include "TensorError.h"
#include "ThreadPool.h"

#include <optional>

// Matrix products on the thread pool, each thread running single-threaded OpenBLAS
// sgemm on its share of rows or columns.
namespace velmio::runtime::ops {

// Row-major C [m, n] = A · op(B) (+ C when accumulate), split over the pool in blocks
// fixed by the shape and the thread count, so that equal inputs give equal results.
void parallelSgemm(ThreadPool& pool, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k,
    const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float* c, std::int64_t ldc,
    bool accumulate = false);

// a [..., m, k] · b [..., k, n] -> [..., m, n]; the leading axes broadcast.
Tensor matmul(ThreadPool& pool, const Tensor& a, const Tensor& b);
// a [..., m, k] · bᵀ for b [..., n, k] -> [..., m, n], without transposing b in memory.
Tensor matmulTransposed(ThreadPool& pool, const Tensor& a, const Tensor& b);

// A dense F32 linear map y = x·weightᵀ (+ bias) over the last axis: weight [out, in],
// bias [out].
class Linear {
public:
    Linear() = default;
    Linear(Tensor weight, std::optional<Tensor> bias);

    std::int64_t inFeatures() const { return weight_.dim(1); }
    std::int64_t outFeatures() const { return weight_.dim(0); }
    const Tensor& weight() const { return weight_; }
    const std::optional<Tensor>& bias() const { return bias_; }

    // x [..., in] -> [..., out].
    Tensor forward(ThreadPool& pool, const Tensor& x) const;

private:
    Tensor weight_;
    std::optional<Tensor> bias_;
};

// An F32 lookup table [count, width] indexed by 64-bit ids.
class Embedding {
public:
    Embedding() = default;
    explicit Embedding(Tensor table);

    std::int64_t count() const { return table_.dim(0); }
    std::int64_t width() const { return table_.dim(1); }
    // ids (I64) [...] -> [..., width]; an id outside [0, count) is a TensorError.
    Tensor forward(const Tensor& ids) const;

private:
    Tensor table_;
};

}
