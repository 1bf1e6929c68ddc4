#include "KVCache.h"

#include "Assert.h"
#include "kernels/Kernels.h"

#include <algorithm>

namespace velmio::runtime {

KVCache::KVCache(const Options& options)
    : options_(options)
{
    VELMIO_ASSERT(options.capacity > options.keep && options.keep >= 0);
    VELMIO_ASSERT(options.layerHeadDims.empty()
        || options.layerHeadDims.size() == static_cast<std::size_t>(options.layers));
    // Not zeroed: pages are committed only as positions are written.
    for (int layer = 0; layer < options.layers; ++layer) {
        keys_.push_back(Tensor::empty(DType::F16, {options.kvHeads, options.capacity, headDim(layer)}));
        values_.push_back(Tensor::empty(DType::F16, {options.kvHeads, options.capacity, headDim(layer)}));
    }
}

int KVCache::headDim(int layer) const
{
    return options_.layerHeadDims.empty() ? options_.headDim
                                          : options_.layerHeadDims[static_cast<std::size_t>(layer)];
}

bool KVCache::canAppend(std::int64_t count) const
{
    return count == 1 || offset_ + count <= options_.capacity;
}

std::int64_t KVCache::visibleSlots(std::int64_t count) const
{
    return std::min(offset_ + count, options_.capacity);
}

std::int64_t KVCache::slotOf(std::int64_t position) const
{
    if (position < options_.capacity)
        return position;
    std::int64_t ring = options_.capacity - options_.keep;
    return options_.keep + (position - options_.keep) % ring;
}

void KVCache::write(int layer, const Tensor& k, const Tensor& v)
{
    std::int64_t rows = k.dim(0);
    VELMIO_ASSERT(layer >= 0 && layer < options_.layers);
    std::int64_t headWidth = headDim(layer);
    std::int64_t width = options_.kvHeads * headWidth;
    VELMIO_ASSERT(k.shape() == Shape({rows, width}) && v.shape() == k.shape());
    VELMIO_ASSERT(canAppend(rows));
    const float* kIn = k.data<float>();
    const float* vIn = v.data<float>();
    std::uint16_t* kOut = keys_[static_cast<std::size_t>(layer)].data<std::uint16_t>();
    std::uint16_t* vOut = values_[static_cast<std::size_t>(layer)].data<std::uint16_t>();
    const KernelTable& kernel = kernels();
    for (std::int64_t row = 0; row < rows; ++row) {
        std::int64_t slot = slotOf(offset_ + row);
        for (int head = 0; head < options_.kvHeads; ++head) {
            std::int64_t target = (head * options_.capacity + slot) * headWidth;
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
    if (hasRotated())
        tokens_.clear();
    else
        tokens_.insert(tokens_.end(), tokens.begin(), tokens.end());
}

std::int64_t KVCache::reusablePrefix(std::span<const std::int32_t> prompt) const
{
    if (hasRotated() || prompt.empty())
        return 0;
    auto common = std::mismatch(tokens_.begin(), tokens_.end(), prompt.begin(), prompt.end());
    auto length = static_cast<std::int64_t>(common.first - tokens_.begin());
    return std::min(length, static_cast<std::int64_t>(prompt.size()) - 1);
}

void KVCache::truncate(std::int64_t positions)
{
    VELMIO_ASSERT(positions == 0 || (!hasRotated() && positions >= 0 && positions <= offset_));
    offset_ = positions;
    tokens_.resize(static_cast<std::size_t>(positions));
}

std::int64_t KVCache::positionOf(std::int64_t slot, std::int64_t count) const
{
    std::int64_t newest = offset_ + count - 1;
    if (slot < options_.keep || newest < options_.capacity)
        return slot;
    std::int64_t ring = options_.capacity - options_.keep;
    std::int64_t behind = (slotOf(newest) - slot + ring) % ring;  // how many positions before the newest
    return newest - behind;
}

const std::uint16_t* KVCache::keys(int layer, int kvHead) const
{
    return keys_[static_cast<std::size_t>(layer)].data<std::uint16_t>() + kvHead * options_.capacity * headDim(layer);
}

const std::uint16_t* KVCache::values(int layer, int kvHead) const
{
    return values_[static_cast<std::size_t>(layer)].data<std::uint16_t>()
        + kvHead * options_.capacity * headDim(layer);
}

std::size_t KVCache::nbytes() const
{
    std::size_t total = 0;
    for (std::size_t layer = 0; layer < keys_.size(); ++layer)
        total += keys_[layer].nbytes() + values_[layer].nbytes();
    return total;
}

}
