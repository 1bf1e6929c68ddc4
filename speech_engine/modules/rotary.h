#pragma once

#include "Tensor.h"
#include "ops/TensorError.h"

#include <utility>
#include <vector>

namespace velmio::speech_engine {

using runtime::Result;
using runtime::Tensor;

// Rotary positions over interleaved pairs (features 2i and 2i+1 of a head turn by
// p·inv_freq[i]), with single-precision tables of a fixed length: a position past the
// table is an error, never a wrap.
class RotaryEmbedding {
public:
    static Result<RotaryEmbedding> create(std::int64_t dim, std::int64_t max_seq_len, float base);

    // q and k [batch, seq, heads, dim] at positions offset … offset + seq − 1.
    Result<std::pair<Tensor, Tensor>> forward(const Tensor& q, const Tensor& k, std::int64_t offset) const;
    // x [b, t, h, d] rotated by the table rows c and s [t, d/2].
    static Result<Tensor> apply_rotary(const Tensor& x, const Tensor& c, const Tensor& s);

    std::int64_t dim() const { return dim_; }
    std::int64_t max_seq_len() const { return max_seq_len_; }
    const Tensor& cos() const { return cos_; }
    const Tensor& sin() const { return sin_; }
    std::vector<float> inv_freq() const;

private:
    Tensor cos_;
    Tensor sin_;
    std::int64_t dim_ = 0;
    std::int64_t max_seq_len_ = 0;
    float base_ = 10000.0f;
};

}
