#pragma once

#include "Tensor.h"

#include <cstdint>
#include <span>
#include <vector>

namespace velmio::runtime {

// Keys and values of every layer for up to `capacity` positions, as IEEE half floats
// (F16), per layer [kvHeads, capacity, headDim]. Once full, the first `keep` positions
// stay and the rest of the slots form a ring holding the most recent positions, so a
// reply may run past the capacity (the attention then sees the kept start and the
// recent window). Keys are stored after rotary embedding, so slot order does not matter
// to attention.
//
// The cache also remembers the token at every position, so that a later prompt that
// begins with the same tokens can keep their keys and values (reusablePrefix, then
// truncate) and run only the rest through the model.
class KVCache {
public:
    struct Options {
        int layers;
        int kvHeads;
        int headDim;
        std::int64_t capacity;
        std::int64_t keep = 4;
        // Per layer where layers differ in head width; empty: headDim for every layer.
        std::vector<int> layerHeadDims = {};
    };

    explicit KVCache(const Options& options);

    const Options& options() const { return options_; }
    int headDim(int layer) const;
    // Positions processed so far (the position of the next token).
    std::int64_t offset() const { return offset_; }
    // Whether `count` new positions can be added in one step: a step that would wrap
    // the ring must be a single token.
    bool canAppend(std::int64_t count) const;
    // Slots the attention of a step of `count` new positions reads: [0, visibleSlots).
    std::int64_t visibleSlots(std::int64_t count) const;

    // Stores positions offset() .. offset() + rows - 1 of one layer; k and v are F32
    // [rows, kvHeads * headDim(layer)]. Call for every layer, then advance(tokens).
    void write(int layer, const Tensor& k, const Tensor& v);
    // The step's tokens, which the positions written since the last advance hold.
    void advance(std::span<const std::int32_t> tokens);

    // Whether the ring has overwritten a position: the slots then no longer hold a
    // prefix of the token sequence, and nothing can be reused.
    bool hasRotated() const { return offset_ > options_.capacity; }
    // How many leading positions a prompt can take over: its common prefix with the
    // tokens held, less one when that is the whole prompt (the last prompt token must
    // run through the model to give the next token's logits); 0 once rotated.
    std::int64_t reusablePrefix(std::span<const std::int32_t> prompt) const;
    // Drops every position from `positions` on; positions <= offset(), not rotated.
    void truncate(std::int64_t positions);
    void reset() { truncate(0); }

    // The position a slot holds once `count` new positions are written: meaningful for
    // slots below visibleSlots(count).
    std::int64_t positionOf(std::int64_t slot, std::int64_t count) const;

    // [capacity, headDim(layer)] of one layer and kv head, F16 bits.
    const std::uint16_t* keys(int layer, int kvHead) const;
    const std::uint16_t* values(int layer, int kvHead) const;

    std::size_t nbytes() const;

private:
    std::int64_t slotOf(std::int64_t position) const;

    Options options_;
    std::int64_t offset_ = 0;
    std::vector<std::int32_t> tokens_;  // of positions [0, offset_) until rotated
    std::vector<Tensor> keys_;
    std::vector<Tensor> values_;
};

}
