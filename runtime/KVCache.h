#pragma once

#include "Tensor.h"

#include <cstdint>
#include <span>
#include <vector>

namespace velmio::runtime {

// Keys and values of every layer, as IEEE half floats (F16), per layer
// [kvHeads, slotCount(layer), headDim(layer)]. Keys are stored after rotary embedding, so
// slot order does not matter to attention.
//
// A layer that attends over the whole context holds up to `capacity` positions. Once
// full, its first `keep` positions stay and the rest of the slots form a ring holding
// the most recent positions, so a reply may run past the capacity (the attention then
// sees the kept start and the recent window).
//
// A layer that attends over a sliding window of W positions holds only what a step
// needs: a ring of W - 1 + stepLimit() slots, the last W - 1 positions before the step
// and the step's own. Steps are therefore at most stepLimit() positions long (models
// split longer ones).
//
// The cache also remembers the token at every position, so that a later prompt that
// begins with the same tokens can keep their keys and values (reusablePrefix, then
// truncate) and run only the rest through the model.
//
// A step given up between its layers (LanguageModel::prefill) has written some layers
// but is not advanced: its positions stay unlisted, and the ring slots it overwrote
// count against later truncation as if it had been taken.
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
        // Per layer where some attend over a sliding window: its width in positions, or
        // 0 for the whole context; empty: every layer sees the whole context.
        std::vector<std::int64_t> layerWindows = {};
    };

    explicit KVCache(const Options& options);

    const Options& options() const { return options_; }
    int headDim(int layer) const;
    // The sliding window of a layer in positions; 0 when it sees the whole context.
    std::int64_t window(int layer) const;
    // Slots the layer holds per kv head.
    std::int64_t slotCount(int layer) const;
    // The most positions one step may add (half the narrowest window, or the capacity).
    std::int64_t stepLimit() const { return stepLimit_; }
    // Positions processed so far (the position of the next token).
    std::int64_t offset() const { return offset_; }
    // Whether `count` new positions can be added in one step: at most stepLimit(), and a
    // step that would wrap the whole-context ring must be a single token.
    bool canAppend(std::int64_t count) const;

    // What the attention of a step of `count` new positions reads in a layer: `count`
    // slots from slot `first` on, continuing at slot 0 past the layer's last slot. For a
    // windowed layer they hold consecutive positions ending with the step's, so query
    // row i of the step sees the entries up to `count - (rows - 1 - i)`.
    struct View {
        std::int64_t first;
        std::int64_t count;
    };
    View view(int layer, std::int64_t count) const;

    // Stores positions offset() .. offset() + rows - 1 of one layer; k and v are F32
    // [rows, kvHeads * headDim(layer)]. Call for every layer, then advance(tokens).
    void write(int layer, const Tensor& k, const Tensor& v);
    // The step's tokens, which the positions written since the last advance hold.
    void advance(std::span<const std::int32_t> tokens);

    // Whether the whole-context ring has overwritten a position: the slots then no
    // longer hold a prefix of the token sequence, and nothing can be reused.
    bool hasRotated() const { return offset_ > options_.capacity; }
    // How many leading positions hold exactly the leading tokens of `tokens`; 0 once rotated.
    std::int64_t commonPrefix(std::span<const std::int32_t> tokens) const;
    // How many leading positions a prompt can take over: its common prefix with the
    // tokens held, less one when that is the whole prompt (the last prompt token must
    // run through the model to give the next token's logits); 0 once rotated, or when a
    // window's ring no longer holds the positions before that prefix's end.
    std::int64_t reusablePrefix(std::span<const std::int32_t> prompt) const;
    // Drops every position from `positions` on: 0, or positions <= offset() that
    // reusablePrefix could offer.
    void truncate(std::int64_t positions);
    void reset() { truncate(0); }
    // Holds what `source`, a cache of the same model and capacity, would hold after
    // truncate(positions), which it must be able to offer: its first positions (and a
    // window's ring as it stands) are copied.
    void takePrefix(const KVCache& source, std::int64_t positions);

    // [slotCount(layer), headDim(layer)] of one layer and kv head, F16 bits.
    const std::uint16_t* keys(int layer, int kvHead) const;
    const std::uint16_t* values(int layer, int kvHead) const;

    std::size_t nbytes() const;

private:
    std::int64_t slotOf(int layer, std::int64_t position) const;
    bool canTruncate(std::int64_t positions) const;

    Options options_;
    std::int64_t stepLimit_;
    std::int64_t offset_ = 0;
    // One past the latest position written since the cache was last emptied: above
    // offset_ after a truncation or a step given up, whose writes the rings still hold.
    std::int64_t written_ = 0;
    std::vector<std::int32_t> tokens_;  // of positions [0, offset_) until rotated
    std::vector<Tensor> keys_;
    std::vector<Tensor> values_;
};

}
