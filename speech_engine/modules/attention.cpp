/*
 * Turns a sequence into queries, keys and values, mixes the values by scaled dot-product attention
 * and projects the result back to the input width. The two attention classes differ in their
 * projections and meet in one shared routine, which rotates queries and keys, extends the cache,
 * scores, masks and weights. The cache's length serves as the rotary offset, so it has to be read
 * before the new keys are appended. Cached keys are already rotated and are not rotated again.
 * Failures inside a public call, including those of nested results, come back as its Result.
 */
#include "attention.h"

#include "diagnostics.h"
#include "linear.h"
#include "ops/Elementwise.h"
#include "ops/Reduction.h"
#include "ops/TensorOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmio::speech_engine {

using namespace runtime::ops;

// One counter serves all fused layers, so which layer and step gets a given number depends on the
// order in which they run.
std::atomic<std::uint64_t> DEBUG_ATTN{0};

namespace {

// Trace lines of the fused module at its 6th and 12th call; no-ops otherwise.
struct AttentionTrace {
    // The counter's value before this call, so numbering starts at 0: the value 6 belongs to the
    // seventh call.
    std::uint64_t call;
    bool on() const { return call == 6 || call == 12; }
    std::string tag() const { return call == 6 ? "[Attn-L0] " : "[Attn-L0-Step0] "; }
    void line(bool at6, bool at12, const std::string& text) const
    {
        // The text is built by the caller even when this condition drops it, which is why callers
        // test for tracing first.
        if ((call == 6 && at6) || (call == 12 && at12))
            trace(tag() + text);
    }
};

// Row `row` of the last two axes of [1, heads, rows, width] at head 0: its offset.
std::int64_t head0_row(const Tensor& t, std::int64_t row)
{
    // With width 64, row 125 starts at 125 · 64 = 8000. Spare cache capacity does not disturb
    // this, because it lies after head 0's rows.
    return row * t.dim(-1);
}

void validate_heads(std::int64_t num_heads)
{
    // Has to run before the head width is computed, since that divides by the number of heads.
    if (num_heads < 1)
        runtime::failTensor("attention: " + std::to_string(num_heads) + " heads");
}

struct Projected {
    Tensor q, k, v;  // [batch, seq, heads, head_dim]
};

// Steps 4 to 11 of a forward pass: rotary positions, cache, scores, mask, softmax, weighted values.
Tensor attend(ThreadPool& pool, Projected p, const RotaryEmbedding* rope, KVCache* cache, bool causal, float scale,
    const AttentionTrace* diag)
{
    std::int64_t batch = p.q.dim(0), seq = p.q.dim(1), heads = p.q.dim(2), head_dim = p.q.dim(3);
    if (rope) {
        // The new positions continue after the cached ones: with 132 cached, a single new frame is
        // rotated as position 132. Without a cache each call starts at 0.
        std::int64_t offset = cache ? cache->seq_len() : 0;
        if (diag) {
            diag->line(true, false, "RoPE offset: " + std::to_string(offset));
            diag->line(false, true, "RoPE offset: " + std::to_string(offset) + " (should be 132 = 125 voice + 7 text)");
        }
        // An error here leaves the call before the cache is extended, so a refused position never
        // leaves half a step behind.
        auto [q, k] = rope->forward(p.q, p.k, offset).value();
        p.q = std::move(q);
        p.k = std::move(k);
        if (diag)
            diag->line(true, true, "Q head0 first 8 after RoPE: " + first_values(p.q, 0));
    }
    // Heads move ahead of positions, so that the last two axes form one matrix per head and axis 2
    // is the position axis the cache extends.
    Tensor q = transpose(p.q, 1, 2);
    Tensor k = transpose(p.k, 1, 2);
    Tensor v = transpose(p.v, 1, 2);
    if (cache) {
        // From here keys and values cover the cached positions plus this call's, while the queries
        // cover only this call's. The score matrix is therefore seq rows by kv_len columns.
        auto [all_k, all_v] = cache->update(k, v).value();
        k = std::move(all_k);
        v = std::move(all_v);
    }
    if (diag) {
        diag->line(false, true, "K shape after cache: " + dims_text(k.shape()) + " (should be [1,16,133,64])");
        diag->line(false, true, "Q shape: " + dims_text(q.shape()) + " (should be [1,16,1,64])");
        diag->line(true, false, "K shape after cache: " + dims_text(k.shape()));
        diag->line(true, false, "Q shape: " + dims_text(q.shape()));
        diag->line(true, false, "K[pos=0] head0 first 8 (voice): " + first_values(k, 0));
        if (k.dim(2) > 125)
            diag->line(true, false, "K[pos=125] head0 first 8 (text): " + first_values(k, head0_row(k, 125)));
        diag->line(true, false, "V[pos=0] head0 first 8 (voice): " + first_values(v, 0));
    }
    Tensor scores = matmulTransposed(pool, q, k);  // [batch, heads, seq, kv_len]
    std::int64_t kv_len = k.dim(2);
    if (diag) {
        diag->line(true, false, "Raw attn scores head0 q0 first 8: " + first_values(scores, 0));
        if (kv_len > 132)
            diag->line(true, false, "Raw attn scores head0 q0 pos125-132: " + first_values(scores, 125, 8));
    }
    scores = mulScalar(scores, static_cast<double>(scale));
    // The [seq, kv_len] mask broadcasts over batch and heads. Adding −∞ before the softmax gives a
    // hidden position the weight 0 and lets the others still sum to 1.
    if (causal)
        scores = add(scores, create_causal_mask(seq, kv_len));
    Tensor weights = softmaxLast(scores);
    if (diag) {
        diag->line(true, false, "Softmax attn probs head0 q0 first 8: " + first_values(weights, 0));
        if (kv_len > 132)
            diag->line(true, false, "Softmax attn probs head0 q0 pos125-132: " + first_values(weights, 125, 8));
    }
    Tensor out = matmul(pool, weights, v);  // [batch, heads, seq, head_dim]
    if (diag)
        diag->line(true, false, "Attn output head0 q0 first 8: " + first_values(out, 0));
    // Positions go back in front of heads, so each position's head outputs lie side by side and
    // merge into one row, 16 heads of 64 giving 1024.
    return reshape(transpose(out, 1, 2), {batch, seq, heads * head_dim});
}

// All three share the query's batch and length, as fits self-attention. The reshape needs a width
// equal to heads · head_dim, for example 1024 = 16 · 64.
Projected split_heads(const Tensor& q, const Tensor& k, const Tensor& v, std::int64_t heads, std::int64_t head_dim)
{
    std::int64_t batch = q.dim(0), seq = q.dim(1);
    return {reshape(q, {batch, seq, heads, head_dim}), reshape(k, {batch, seq, heads, head_dim}),
        reshape(v, {batch, seq, heads, head_dim})};
}

// Rows [0, count) of every matrix of `source` into rows [start, start + count) of the same
// matrix of `target`, both [batch, heads, positions, head_dim] with their own position counts.
void copy_rows(const Tensor& source, Tensor& target, std::int64_t start, std::int64_t count)
{
    // Each head's matrix is copied by itself because the two tensors may have different position
    // counts. For matrix 1, width 64, 2 source rows, 8 target rows and start 3, the copy goes from
    // offset 2 · 64 = 128 to (8 + 3) · 64 = 704. Both tensors must be contiguous floats.
    std::int64_t matrices = source.dim(0) * source.dim(1), width = source.dim(3);
    std::int64_t source_rows = source.dim(2), target_rows = target.dim(2);
    auto bytes = static_cast<std::size_t>(count * width) * sizeof(float);
    for (std::int64_t matrix = 0; matrix < matrices && bytes > 0; ++matrix)
        std::memcpy(target.data<float>() + (matrix * target_rows + start) * width,
            source.data<float>() + matrix * source_rows * width, bytes);
}

void check_input(const Tensor& x)
{
    // The rank is checked first because the callers go on to read the sequence and width axes.
    if (x.rank() != 3)
        runtime::failTensor("attention: input of shape " + shapeText(x.shape()) + " is not [batch, seq, width]");
}

}

Result<std::pair<Tensor, Tensor>> KVCache::update(const Tensor& k_new, const Tensor& v_new)
{
    return runtime::attempt([&] {
        if (k_new.rank() != 4 || v_new.shape() != k_new.shape())
            runtime::failTensor("attention cache: keys " + shapeText(k_new.shape()) + " and values "
                + shapeText(v_new.shape()) + " are not both [batch, heads, positions, head_dim]");
        // Only the position count may differ from what is held; batch, heads and head width fix
        // the layout of the storage.
        if (storage_) {
            const runtime::Shape& held = storage_->k.shape();
            if (k_new.dim(0) != held[0] || k_new.dim(1) != held[1] || k_new.dim(3) != held[3])
                runtime::failTensor("attention cache: keys of shape " + shapeText(k_new.shape())
                    + " do not extend a cache of shape " + shapeText({held[0], held[1], length_, held[3]}));
        }
        // The row copies work on raw float offsets, so the transposed input is first brought into
        // contiguous F32 form. This happens before the storage is touched, so a failure changes
        // nothing.
        const Tensor keys = contiguousF32(k_new);
        const Tensor values = contiguousF32(v_new);
        std::int64_t added = keys.dim(2);
        std::int64_t needed = length_ + added;
        // New storage is needed when there is none, when it is too small, or when another copy has
        // already appended. If two copies stand at 10 positions and one adds a row, written
        // becomes 11; the other still has length 10, and appending in place would overwrite that
        // row.
        if (!storage_ || storage_->written != length_ || needed > storage_->k.dim(2))
            grow(keys, needed);
        copy_rows(keys, storage_->k, length_, added);
        copy_rows(values, storage_->v, length_, added);
        // The length advances only after both copies are done, and written follows it so that the
        // other copies sharing this storage notice the append.
        length_ = needed;
        storage_->written = needed;
        // Later appends write only behind these rows, so views handed out earlier keep their
        // contents.
        return std::pair(storage_->k.slice(2, 0, length_), storage_->v.slice(2, 0, length_));
    });
}

void KVCache::grow(const Tensor& k_new, std::int64_t needed)
{
    // Doubling keeps the number of reallocations small. A first update of 125 positions gets room
    // for exactly 125; 7 more need 132 but get 250, so the following single steps fit. The 1
    // prevents a capacity of zero.
    std::int64_t capacity = std::max({needed, 2 * length_, std::int64_t{1}});
    runtime::Shape shape{k_new.dim(0), k_new.dim(1), capacity, k_new.dim(3)};
    auto grown = std::make_shared<Storage>(Storage{Tensor::empty(runtime::DType::F32, shape),
        Tensor::empty(runtime::DType::F32, shape), length_});
    // Only this copy's own rows move over, not those a longer copy has added. The old storage
    // stays alive for the copies that still hold it.
    if (storage_) {
        copy_rows(storage_->k, grown->k, 0, length_);
        copy_rows(storage_->v, grown->v, 0, length_);
    }
    storage_ = std::move(grown);
}

void KVCache::clear()
{
    // Drops this copy's share only; other copies keep their storage and length.
    storage_.reset();
    length_ = 0;
}

std::optional<Tensor> KVCache::k() const
{
    return storage_ ? std::optional(storage_->k.slice(2, 0, length_)) : std::nullopt;
}

std::optional<Tensor> KVCache::v() const
{
    return storage_ ? std::optional(storage_->v.slice(2, 0, length_)) : std::nullopt;
}

Tensor create_causal_mask(std::int64_t seq_len, std::int64_t kv_len)
{
    Tensor mask = Tensor::zeros(runtime::DType::F32, {seq_len, kv_len});
    float* values = mask.data<float>();
    // Row j stands at position j + kv_len − seq_len, behind the cached ones, and may see up to
    // itself. With seq_len 2 and kv_len 5, row 0 hides column 4 and row 1 hides nothing; a
    // single-frame step hides nothing at all.
    for (std::int64_t j = 0; j < seq_len; ++j)
        for (std::int64_t i = 0; i < kv_len; ++i)
            if (i > j + kv_len - seq_len)
                values[j * kv_len + i] = -std::numeric_limits<float>::infinity();
    return mask;
}

Result<FusedMultiHeadAttention> FusedMultiHeadAttention::create(std::int64_t width, std::int64_t num_heads,
    const WeightLoader& weights)
{
    return runtime::attempt([&] {
        validate_heads(num_heads);
        FusedMultiHeadAttention attention;
        attention.in_proj_ = load_linear(weights.pushPrefix("in_proj"), width, 3 * width, false);
        attention.out_proj_ = load_linear(weights.pushPrefix("out_proj"), width, width, false);
        attention.num_heads_ = num_heads;
        attention.head_dim_ = width / num_heads;
        // Keeps the spread of the dot products independent of the head width: 64 gives 1 / 8 =
        // 0.125.
        attention.scale_ = 1.0f / std::sqrt(static_cast<float>(attention.head_dim_));
        return attention;
    });
}

Result<Tensor> FusedMultiHeadAttention::forward(ThreadPool& pool, const Tensor& x, const RotaryEmbedding* rope,
    KVCache* cache, bool causal) const
{
    return runtime::attempt([&] {
        check_input(x);
        std::int64_t width = x.dim(2);
        Tensor qkv = in_proj_.forward(pool, x);
        // The fused output holds queries, keys and values one after another on the last axis. At
        // width 1024 they start at 0, 1024 and 2048, an order the trained weights rely on.
        Projected p = split_heads(narrow(qkv, 2, 0, width), narrow(qkv, 2, width, width),
            narrow(qkv, 2, 2 * width, width), num_heads_, head_dim_);
        // Every call that gets this far is counted, traced or not. Relaxed order is enough, since
        // only the number itself matters and no other data is published through it.
        AttentionTrace diag{DEBUG_ATTN.fetch_add(1, std::memory_order_relaxed)};
        if (diag.on()) {
            diag.line(false, true, "seq_len=" + std::to_string(x.dim(1)) + ", hidden_size=" + std::to_string(width));
            diag.line(true, true, "Q head0 first 8 before RoPE: " + first_values(p.q, 0));
            diag.line(true, true, "K head0 first 8 before RoPE: " + first_values(p.k, 0));
            diag.line(true, true, "V head0 first 8: " + first_values(p.v, 0));
        }
        // A null trace keeps untraced calls from formatting tensor values inside the shared
        // routine.
        Tensor out = out_proj_.forward(pool,
            attend(pool, std::move(p), rope, cache, causal, scale_, diag.on() ? &diag : nullptr));
        if (diag.on())
            diag.line(true, true, "FINAL output (after out_proj) first 8: " + first_values(out, 0));
        return out;
    });
}

Result<MultiHeadAttention> MultiHeadAttention::create(std::int64_t width, std::int64_t num_heads,
    const WeightLoader& weights)
{
    return runtime::attempt([&] {
        validate_heads(num_heads);
        MultiHeadAttention attention;
        attention.q_proj_ = load_linear(weights.pushPrefix("q_proj"), width, width, true);
        attention.k_proj_ = load_linear(weights.pushPrefix("k_proj"), width, width, true);
        attention.v_proj_ = load_linear(weights.pushPrefix("v_proj"), width, width, true);
        attention.o_proj_ = load_linear(weights.pushPrefix("o_proj"), width, width, true);
        attention.num_heads_ = num_heads;
        attention.head_dim_ = width / num_heads;
        attention.scale_ = 1.0f / std::sqrt(static_cast<float>(attention.head_dim_));
        return attention;
    });
}

Result<Tensor> MultiHeadAttention::forward(ThreadPool& pool, const Tensor& x, const RotaryEmbedding* rope,
    KVCache* cache, bool causal) const
{
    return runtime::attempt([&] {
        check_input(x);
        Projected p = split_heads(q_proj_.forward(pool, x), k_proj_.forward(pool, x), v_proj_.forward(pool, x),
            num_heads_, head_dim_);
        // Passes no trace and leaves the call counter alone, so these layers do not shift the
        // numbering of the fused ones.
        return o_proj_.forward(pool, attend(pool, std::move(p), rope, cache, causal, scale_, nullptr));
    });
}

}
