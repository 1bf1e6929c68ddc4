#pragma once

#include "ops/MatrixOps.h"
#include "ops/TensorError.h"
#include "ops/WeightLoader.h"
#include "rotary.h"

#include <atomic>
#include <optional>

namespace velmio::speech_engine {

using runtime::Result;
using runtime::Tensor;
using runtime::ThreadPool;
using runtime::ops::Linear;
using runtime::ops::WeightLoader;

// One attention layer's keys (after rotation) and values, [batch, heads, positions,
// head_dim], kept in storage with room for more positions that doubles when it is full, so
// a step appends its rows instead of copying the whole cache. Its length is bounded by the
// rotary table, which refuses the positions past it before the cache is touched.
//
// Copies share the storage and stay independent: rows are only ever written past the
// longest length any copy has reached, and a copy shorter than that copies its own rows
// into new storage before it appends.
class KVCache {
public:
    std::int64_t seq_len() const { return length_; }
    // All keys and values, the cached positions first, as views of the storage; on an
    // error the cache is unchanged.
    Result<std::pair<Tensor, Tensor>> update(const Tensor& k_new, const Tensor& v_new);
    void clear();
    // The cached keys and values; absent when the cache is empty.
    std::optional<Tensor> k() const;
    std::optional<Tensor> v() const;

private:
    struct Storage {
        Tensor k, v;  // [batch, heads, capacity, head_dim]
        std::int64_t written = 0;  // positions filled; no copy is longer
    };
    void grow(const Tensor& k_new, std::int64_t needed);

    std::shared_ptr<Storage> storage_;
    std::int64_t length_ = 0;
};

// [seq_len, kv_len]: −∞ where column i > row j + kv_len − seq_len, 0 elsewhere.
Tensor create_causal_mask(std::int64_t seq_len, std::int64_t kv_len);

// Calls of FusedMultiHeadAttention::forward in this process; never reset.
extern std::atomic<std::uint64_t> DEBUG_ATTN;

// Self-attention with one fused query/key/value projection, no biases.
class FusedMultiHeadAttention {
public:
    static Result<FusedMultiHeadAttention> create(std::int64_t width, std::int64_t num_heads, const WeightLoader& weights);

    // x [batch, seq, width] -> [batch, seq, width].
    Result<Tensor> forward(ThreadPool& pool, const Tensor& x, const RotaryEmbedding* rope, KVCache* cache,
        bool causal) const;

    std::int64_t num_heads() const { return num_heads_; }
    std::int64_t head_dim() const { return head_dim_; }
    float scale() const { return scale_; }

private:
    Linear in_proj_;
    Linear out_proj_;
    std::int64_t num_heads_ = 1;
    std::int64_t head_dim_ = 0;
    float scale_ = 1.0f;
};

// Self-attention with separate projections, each with a bias.
class MultiHeadAttention {
public:
    static Result<MultiHeadAttention> create(std::int64_t width, std::int64_t num_heads, const WeightLoader& weights);
    Result<Tensor> forward(ThreadPool& pool, const Tensor& x, const RotaryEmbedding* rope, KVCache* cache,
        bool causal) const;

private:
    Linear q_proj_;
    Linear k_proj_;
    Linear v_proj_;
    Linear o_proj_;
    std::int64_t num_heads_ = 1;
    std::int64_t head_dim_ = 0;
    float scale_ = 1.0f;
};

}
