/*
 * Keeps each layer's keys and values in half-float slot arrays and maps token positions onto them.
 * A step calls write for every layer, all at the same offset_, and then advance, which moves
 * offset_ and records the tokens. A later prompt is compared with those tokens by reusablePrefix,
 * and truncate or takePrefix then sets the new end. written_ stays at the furthest position
 * stored, which lets canTruncate tell whether a window's ring still holds what an earlier end
 * needs.
 */
#include "KVCache.h"

#include "Assert.h"
#include "kernels/Kernels.h"

#include <algorithm>
#include <cstring>

namespace velmio::runtime {

KVCache::KVCache(const Options& options)
    : options_(options)
    , stepLimit_(options.capacity)
{
    // Capacity above keep leaves the ring at least one slot, so the modulo in slotOf never divides
    // by zero.
    VELMIO_ASSERT(options.capacity > options.keep && options.keep >= 0);
    VELMIO_ASSERT(options.layerHeadDims.empty()
        || options.layerHeadDims.size() == static_cast<std::size_t>(options.layers));
    VELMIO_ASSERT(options.layerWindows.empty()
        || options.layerWindows.size() == static_cast<std::size_t>(options.layers));
    // stepLimit_ must be final before the tensors are made, because slotCount depends on it. With
    // capacity 100 and windows 0 and 8 it ends at 4, and the windowed layer gets 8 - 1 + 4 = 11
    // slots. A width of 1 halves to 0, so the lower bound of 1 keeps single-token steps possible.
    for (std::int64_t width : options.layerWindows) {
        VELMIO_ASSERT(width >= 0);
        if (width > 0)
            stepLimit_ = std::min(stepLimit_, std::max<std::int64_t>(1, width / 2));
    }
    // Not zeroed: pages are committed only as positions are written.
    for (int layer = 0; layer < options.layers; ++layer) {
        keys_.push_back(Tensor::empty(DType::F16, {options.kvHeads, slotCount(layer), headDim(layer)}));
        values_.push_back(Tensor::empty(DType::F16, {options.kvHeads, slotCount(layer), headDim(layer)}));
    }
}

int KVCache::headDim(int layer) const
{
    return options_.layerHeadDims.empty() ? options_.headDim
                                          : options_.layerHeadDims[static_cast<std::size_t>(layer)];
}

std::int64_t KVCache::window(int layer) const
{
    return options_.layerWindows.empty() ? 0 : options_.layerWindows[static_cast<std::size_t>(layer)];
}

std::int64_t KVCache::slotCount(int layer) const
{
    std::int64_t width = window(layer);
    return width > 0 ? width - 1 + stepLimit_ : options_.capacity;
}

bool KVCache::canAppend(std::int64_t count) const
{
    // With capacity 10 and offset 8, two tokens fit and three are refused, while one token is
    // accepted at any offset because it replaces at most one slot.
    return count <= stepLimit_ && (count == 1 || offset_ + count <= options_.capacity);
}

KVCache::View KVCache::view(int layer, std::int64_t count) const
{
    std::int64_t width = window(layer);
    if (width == 0)
        return {.first = 0, .count = std::min(offset_ + count, options_.capacity)};
    // With a window of 8, 11 slots, offset 20 and a step of 4, oldest is 13, so the view starts at
    // slot 2 and covers 11 slots, positions 13 to 23.
    std::int64_t oldest = std::max<std::int64_t>(0, offset_ - width + 1);
    return {.first = oldest % slotCount(layer), .count = offset_ + count - oldest};
}

std::int64_t KVCache::slotOf(int layer, std::int64_t position) const
{
    if (window(layer) > 0)
        return position % slotCount(layer);
    if (position < options_.capacity)
        return position;
    // With capacity 10 and keep 4 the ring has 6 slots: position 10 goes to slot 4, 15 to slot 9
    // and 16 to slot 4 again. Slots 0 to 3 are not reused.
    std::int64_t ring = options_.capacity - options_.keep;
    return options_.keep + (position - options_.keep) % ring;
}

void KVCache::write(int layer, const Tensor& k, const Tensor& v)
{
    std::int64_t rows = k.dim(0);
    VELMIO_ASSERT(layer >= 0 && layer < options_.layers);
    std::int64_t headWidth = headDim(layer);
    std::int64_t width = options_.kvHeads * headWidth;
    std::int64_t layerSlots = slotCount(layer);
    VELMIO_ASSERT(k.shape() == Shape({rows, width}) && v.shape() == k.shape());
    VELMIO_ASSERT(canAppend(rows));
    const float* kIn = k.data<float>();
    const float* vIn = v.data<float>();
    std::uint16_t* kOut = keys_[static_cast<std::size_t>(layer)].data<std::uint16_t>();
    std::uint16_t* vOut = values_[static_cast<std::size_t>(layer)].data<std::uint16_t>();
    // Raised here and not just in advance, so that a step given up halfway still counts its
    // overwritten slots. Each layer's call gives the same value, since offset_ has not moved yet.
    written_ = std::max(written_, offset_ + rows);
    const KernelTable& kernel = kernels();
    for (std::int64_t row = 0; row < rows; ++row) {
        std::int64_t slot = slotOf(layer, offset_ + row);
        for (int head = 0; head < options_.kvHeads; ++head) {
            // The input keeps all heads of one position side by side, while storage keeps all
            // slots of one head together, so each row is scattered head by head.
            std::int64_t target = (head * layerSlots + slot) * headWidth;
            std::int64_t source = row * width + head * headWidth;
            kernel.toHalf(kIn + source, kOut + target, headWidth);
            kernel.toHalf(vIn + source, vOut + target, headWidth);
        }
    }
}

void KVCache::advance(std::span<const std::int32_t> tokens)
{
    auto count = static_cast<std::int64_t>(tokens.size());
    VELMIO_ASSERT(canAppend(count));
    offset_ += count;
    written_ = std::max(written_, offset_);
    // Until rotation tokens_ has exactly offset_ entries, which truncate and takePrefix rely on.
    if (hasRotated())
        tokens_.clear();
    else
        tokens_.insert(tokens_.end(), tokens.begin(), tokens.end());
}

bool KVCache::canTruncate(std::int64_t positions) const
{
    if (positions == 0)
        return true;
    if (hasRotated() || positions < 0 || positions > offset_)
        return false;
    // A window's ring keeps the positions before a truncation point only while the
    // writes since then have overwritten none of the window's last positions before it.
    for (int layer = 0; layer < options_.layers; ++layer) {
        // With a window of 8, 11 slots, a step limit of 4 and written_ at 20, the ring holds
        // positions 9 to 19. Truncating to 16 needs 9 to 15 and works; truncating to 15 needs
        // position 8, which 19 has overwritten.
        if (window(layer) > 0 && written_ > slotCount(layer) && written_ - positions > stepLimit_)
            return false;
    }
    return true;
}

std::int64_t KVCache::commonPrefix(std::span<const std::int32_t> tokens) const
{
    if (hasRotated())
        return 0;
    auto common = std::mismatch(tokens_.begin(), tokens_.end(), tokens.begin(), tokens.end());
    return common.first - tokens_.begin();
}

std::int64_t KVCache::reusablePrefix(std::span<const std::int32_t> prompt) const
{
    if (prompt.empty())
        return 0;
    auto length = std::min(commonPrefix(prompt), static_cast<std::int64_t>(prompt.size()) - 1);
    // No shorter prefix is tried: it would lie even further behind written_ and fail the same
    // test, except 0.
    return canTruncate(length) ? length : 0;
}

void KVCache::truncate(std::int64_t positions)
{
    VELMIO_ASSERT(canTruncate(positions));
    offset_ = positions;
    // An emptied cache needs nothing from its old slots, so the count restarts. For other lengths
    // written_ stays, because the rings still hold the later writes.
    if (positions == 0)
        written_ = 0;
    tokens_.resize(static_cast<std::size_t>(positions));
}

void KVCache::takePrefix(const KVCache& source, std::int64_t positions)
{
    VELMIO_ASSERT(&source != this && source.canTruncate(positions));
    VELMIO_ASSERT(source.options_.layers == options_.layers && source.options_.kvHeads == options_.kvHeads
        && source.options_.capacity == options_.capacity && source.options_.keep == options_.keep
        && source.options_.layerWindows == options_.layerWindows && source.options_.layerHeadDims == options_.layerHeadDims
        && source.options_.headDim == options_.headDim);
    for (int layer = 0; layer < options_.layers; ++layer) {
        // A window's ring keeps its positions anywhere in it; whole-context slots in order.
        const std::int64_t slots = window(layer) > 0 ? slotCount(layer) : positions;
        const auto bytes = static_cast<std::size_t>(slots * headDim(layer)) * sizeof(std::uint16_t);
        const std::int64_t headStride = slotCount(layer) * headDim(layer);
        const auto index = static_cast<std::size_t>(layer);
        // Heads lie headStride apart, so each is copied separately. A whole-context layer has not
        // rotated when positions is above 0, so its first slots are its first positions.
        for (int head = 0; head < options_.kvHeads; ++head) {
            std::memcpy(keys_[index].data<std::uint16_t>() + head * headStride, source.keys(layer, head), bytes);
            std::memcpy(values_[index].data<std::uint16_t>() + head * headStride, source.values(layer, head), bytes);
        }
    }
    offset_ = positions;
    // The copied rings include the source's later writes, so later truncations here must be judged
    // by the same mark.
    written_ = positions == 0 ? 0 : source.written_;
    tokens_.assign(source.tokens_.begin(), source.tokens_.begin() + positions);
}

const std::uint16_t* KVCache::keys(int layer, int kvHead) const
{
    return keys_[static_cast<std::size_t>(layer)].data<std::uint16_t>() + kvHead * slotCount(layer) * headDim(layer);
}

const std::uint16_t* KVCache::values(int layer, int kvHead) const
{
    return values_[static_cast<std::size_t>(layer)].data<std::uint16_t>() + kvHead * slotCount(layer) * headDim(layer);
}

std::size_t KVCache::nbytes() const
{
    std::size_t total = 0;
    for (std::size_t layer = 0; layer < keys_.size(); ++layer)
        total += keys_[layer].nbytes() + values_[layer].nbytes();
    return total;
}

}
