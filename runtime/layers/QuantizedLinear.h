#pragma once

#include "../QuantizedMatrix.h"
#include "../Tensor.h"
#include "../ThreadPool.h"

#include <memory>
#include <span>

namespace velmio::runtime {

// y = x · Wᵀ over a 4-bit weight W [out, in]: x is quantized, then an integer kernel
// multiplies every row of x with W, the threads taking ranges of W's rows. One row (a
// decode step, bound by memory) is quantized to 16-bit groups (Q16Block), whose results
// stay those of the float product; more rows (a prompt step, bound by arithmetic) to
// 8-bit blocks of 32 (Q8Block), whose byte products run at twice the rate.
class QuantizedLinear {
public:
    QuantizedLinear() = default;
    explicit QuantizedLinear(std::shared_ptr<const QuantizedMatrix> weight);

    std::int64_t inFeatures() const { return weight_->cols(); }
    std::int64_t outFeatures() const { return weight_->rows(); }
    const QuantizedMatrix& weight() const { return *weight_; }

    // x [rows, in] -> [rows, out]
    Tensor forward(ThreadPool& pool, const Tensor& x) const;

private:
    std::shared_ptr<const QuantizedMatrix> weight_;
};

// Token-embedding table in the same 4-bit layout; its rows double as an output
// projection when the model ties them (asLinear).
class QuantizedEmbedding {
public:
    QuantizedEmbedding() = default;
    explicit QuantizedEmbedding(std::shared_ptr<const QuantizedMatrix> table);

    std::int64_t vocabularySize() const { return table_->rows(); }
    std::int64_t dimensions() const { return table_->cols(); }
    // tokens (each in [0, vocabularySize)) -> [tokens, dimensions]
    Tensor lookup(std::span<const std::int32_t> tokens) const;
    QuantizedLinear asLinear() const { return QuantizedLinear(table_); }

private:
    std::shared_ptr<const QuantizedMatrix> table_;
};

}
