#include "KVCache.h"

#include "Assert.h"

#include <algorithm>
#include <cstring>

namespace velmio::runtime {

KVCache::KVCache(const Options& options)
    : options_(options)
{
    VELMIO_ASSERT(options.capacity > options.keep && options.keep >= 0);
    // Not zeroed: pages are committed only as positions are written.
    for (int layer = 0; layer < options.layers; ++layer) {
        keys_.push_back(Tensor::empty(DType::F32, {options.kvHeads, options.capacity, options.headDim}));
        values_.push_back(Tensor::empty(DType::F32, {options.kvHeads, options.capacity, options.headDim}));
    }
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
    std::int64_t width = static_cast<std::int64_t>(options_.kvHeads) * options_.headDim;
    VELMIO_ASSERT(layer >= 0 && layer < options_.layers);
    VELMIO_ASSERT(k.shape() == Shape({rows, width}) && v.shape() == k.shape());
    VELMIO_ASSERT(canAppend(rows));
    const float* kIn = k.data<float>();
    const float* vIn = v.data<float>();
    float* kOut = keys_[static_cast<std::size_t>(layer)].data<float>();
    float* vOut = values_[static_cast<std::size_t>(layer)].data<float>();
    std::size_t rowBytes = static_cast<std::size_t>(options_.headDim) * sizeof(float);
    for (std::int64_t row = 0; row < rows; ++row) {
        std::int64_t slot = slotOf(offset_ + row);
        for (int head = 0; head < options_.kvHeads; ++head) {
            std::int64_t target = (head * options_.capacity + slot) * options_.headDim;
            std::int64_t source = row * width + head * options_.headDim;
            std::memcpy(kOut + target, kIn + source, rowBytes);
            std::memcpy(vOut + target, vIn + source, rowBytes);
        }
    }
}

void KVCache::advance(std::int64_t count)
{
    VELMIO_ASSERT(canAppend(count));
    offset_ += count;
}

const float* KVCache::keys(int layer, int kvHead) const
{
    return keys_[static_cast<std::size_t>(layer)].data<float>() + kvHead * options_.capacity * options_.headDim;
}

const float* KVCache::values(int layer, int kvHead) const
{
    return values_[static_cast<std::size_t>(layer)].data<float>() + kvHead * options_.capacity * options_.headDim;
}

std::size_t KVCache::nbytes() const
{
    std::size_t total = 0;
    for (std::size_t layer = 0; layer < keys_.size(); ++layer)
        total += keys_[layer].nbytes() + values_[layer].nbytes();
    return total;
}

}
