/*
 * Encodes positions by rotating neighbouring pairs of features through angles that grow with the
 * position. create() computes the cosine and sine of every position and pair once; forward() cuts
 * out the rows for the current positions and apply_rotary turns queries and keys with them. The
 * tables are only read after create(), and the inputs are left unchanged.
 */
#include "rotary.h"

#include "ops/TensorOps.h"

#include <cmath>

namespace velmio::speech_engine {

using namespace runtime::ops;

// Gives base^(−2i/dim) for each pair i: dim 4 and base 10000 give 1 and 0.01. It reads dim_ and
// base_, so create() sets them before calling it.
std::vector<float> RotaryEmbedding::inv_freq() const
{
    std::vector<float> values(static_cast<std::size_t>(dim_ / 2));
    for (std::size_t i = 0; i < values.size(); ++i) {
        float exponent = static_cast<float>(i * 2) / static_cast<float>(dim_);
        values[i] = 1.0f / std::pow(base_, exponent);
    }
    return values;
}

Result<RotaryEmbedding> RotaryEmbedding::create(std::int64_t dim, std::int64_t max_seq_len, float base)
{
    return runtime::attempt([&] {
        // The dimension must be even because features are rotated in pairs.
        if (dim < 2 || dim % 2 != 0 || max_seq_len < 0)
            runtime::failTensor("rotary embedding: dimension " + std::to_string(dim) + " is not a positive even number");
        RotaryEmbedding rope;
        rope.dim_ = dim;
        rope.max_seq_len_ = max_seq_len;
        rope.base_ = base;
        std::vector<float> frequencies = rope.inv_freq();
        std::int64_t half = dim / 2;
        rope.cos_ = Tensor::empty(runtime::DType::F32, {max_seq_len, half});
        rope.sin_ = Tensor::empty(runtime::DType::F32, {max_seq_len, half});
        float* c = rope.cos_.data<float>();
        float* s = rope.sin_.data<float>();
        for (std::int64_t p = 0; p < max_seq_len; ++p)
            for (std::int64_t i = 0; i < half; ++i) {
                // Position 3 with frequencies 1 and 0.01 gets the angles 3 and 0.03, stored at
                // entries 6 and 7 when half is 2.
                float angle = static_cast<float>(p) * frequencies[static_cast<std::size_t>(i)];
                c[p * half + i] = std::cos(angle);
                s[p * half + i] = std::sin(angle);
            }
        return rope;
    });
}

Result<std::pair<Tensor, Tensor>> RotaryEmbedding::forward(const Tensor& q, const Tensor& k, std::int64_t offset) const
{
    return runtime::attempt([&] {
        if (q.rank() != 4)
            runtime::failTensor("rotary embedding: queries of shape " + shapeText(q.shape()) + " are not rank 4");
        std::int64_t seq = q.dim(1);
        // `offset` is the position of the first element, so a sequence can continue where an
        // earlier call stopped. With a maximum of 512, offset 510 allows two more positions but
        // not three.
        if (offset + seq > max_seq_len_)
            runtime::failTensor("Sequence length " + std::to_string(offset + seq) + " exceeds max "
                + std::to_string(max_seq_len_));
        Tensor c = cos_.slice(offset, offset + seq);
        Tensor s = sin_.slice(offset, offset + seq);
        // Keys use the slices cut for the queries, so they must have the same sequence length and
        // last dimension; apply_rotary rejects others.
        return std::pair(apply_rotary(q, c, s).value(), apply_rotary(k, c, s).value());
    });
}

Result<Tensor> RotaryEmbedding::apply_rotary(const Tensor& x, const Tensor& c, const Tensor& s)
{
    return runtime::attempt([&] {
        if (x.rank() != 4 || x.dim(3) % 2 != 0)
            runtime::failTensor("rotary embedding: input of shape " + shapeText(x.shape())
                + " is not [batch, seq, heads, even dim]");
        std::int64_t b = x.dim(0), t = x.dim(1), h = x.dim(2), d = x.dim(3);
        std::int64_t half = d / 2;
        if (c.shape() != runtime::Shape{t, half} || s.shape() != runtime::Shape{t, half})
            runtime::failTensor("rotary embedding: tables of shape " + shapeText(c.shape()) + " do not fit input "
                + shapeText(x.shape()));
        // The flat indexing below needs dense F32 data, for the input as for the sliced tables.
        // The output is F32 whatever the type of x.
        const Tensor source = contiguousF32(x);
        Tensor out = Tensor::empty(runtime::DType::F32, source.shape());
        const Tensor cosines = contiguousF32(c);
        const Tensor sines = contiguousF32(s);
        const float* in = source.data<float>();
        float* y = out.data<float>();
        const float* cp = cosines.data<float>();
        const float* sp = sines.data<float>();
        for (std::int64_t n = 0; n < b; ++n)
            for (std::int64_t p = 0; p < t; ++p)
                for (std::int64_t head = 0; head < h; ++head) {
                    // Start of one head's features in [batch, seq, heads, dim] order: with 2 heads
                    // of 4 features, batch 0, position 1, head 1 starts at (1 · 2 + 1) · 4 = 12.
                    std::int64_t base = ((n * t + p) * h + head) * d;
                    for (std::int64_t i = 0; i < half; ++i) {
                        float even = in[base + 2 * i];
                        float odd = in[base + 2 * i + 1];
                        float cosine = cp[p * half + i];
                        float sine = sp[p * half + i];
                        // A plane rotation that keeps the length of the pair: (1, 0) becomes (cos,
                        // sin). All batches and heads share the angles of position p.
                        y[base + 2 * i] = even * cosine - odd * sine;
                        y[base + 2 * i + 1] = even * sine + odd * cosine;
                    }
                }
        return out;
    });
}

}
