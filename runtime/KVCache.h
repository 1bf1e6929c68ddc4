#pragma once

#include "Tensor.h"

#include <cstdint>
#include <vector>

namespace velmio::runtime {

// Keys and values of every layer for up to `capacity` positions, F32, per layer
// [kvHeads, capacity, headDim]. Once full, the first `keep` positions stay and the
// rest of the slots form a ring holding the most recent positions, so a reply may run
// past the capacity (the attention then sees the kept start and the recent window).
// Keys are stored after rotary embedding, so slot order does not matter to attention.
class KVCache {
public:
    struct Options {
        int layers;
        int kvHeads;
        int headDim;
        std::int64_t capacity;
        std::int64_t keep = 4;
    };

    explicit KVCache(const Options& options);

    const Options& options() const { return options_; }
    // Positions processed so far (the position of the next token).
    std::int64_t offset() const { return offset_; }
    // Whether `count` new positions can be added in one step: a step that would wrap
    // the ring must be a single token.
    bool canAppend(std::int64_t count) const;
    // Slots the attention of a step of `count` new positions reads: [0, visibleSlots).
    std::int64_t visibleSlots(std::int64_t count) const;

    // Stores positions offset() .. offset() + rows - 1 of one layer; k and v are
    // [rows, kvHeads * headDim]. Call for every layer, then advance(rows).
    void write(int layer, const Tensor& k, const Tensor& v);
    void advance(std::int64_t count);
    void reset() { offset_ = 0; }

    // [capacity, headDim] of one layer and kv head.
    const float* keys(int layer, int kvHead) const;
    const float* values(int layer, int kvHead) const;

    std::size_t nbytes() const;

private:
    std::int64_t slotOf(std::int64_t position) const;

    Options options_;
    std::int64_t offset_ = 0;
    std::vector<Tensor> keys_;
    std::vector<Tensor> values_;
};

}
