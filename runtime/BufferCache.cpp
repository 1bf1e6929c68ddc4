#include "BufferCache.h"

#include "Assert.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace velmio::runtime {

namespace {

constexpr std::size_t alignment = 64;
constexpr std::size_t hugePage = std::size_t(2) << 20;
// Smaller buffers would leave most of their last huge page unused.
constexpr std::size_t hugePagesFrom = 2 * hugePage;

// Set once the shared cache is destroyed at exit; trivially destructible, so it stays
// readable by whatever static object is destroyed after the cache.
constinit std::atomic<bool> sharedCacheEnded = false;

std::size_t roundedSize(std::size_t bytes)
{
    return (bytes + alignment - 1) / alignment * alignment;
}

// Whether a buffer of `size` rounded bytes asked on `pages` lives on huge pages, outside the cache.
bool onHugePages(PageSize pages, std::size_t size)
{
    return pages == PageSize::huge && size >= hugePagesFrom;
}

void* allocateOnHugePages(std::size_t size)
{
    void* buffer = nullptr;
    int failed = posix_memalign(&buffer, hugePage, size);
    VELMIO_ASSERT(failed == 0);
    // Advice only: where transparent huge pages are off, the buffer keeps small pages.
    madvise(buffer, size, MADV_HUGEPAGE);
    return buffer;
}

}

BufferCache& BufferCache::shared()
{
    static BufferCache cache;
    return cache;
}

BufferCache::~BufferCache()
{
    std::lock_guard lock(mutex_);
    trimTo(0);
    sharedCacheEnded = true;
}

void* BufferCache::allocate(std::size_t bytes, PageSize pages)
{
    std::size_t size = roundedSize(bytes == 0 ? 1 : bytes);
    if (onHugePages(pages, size)) {
        if (!sharedCacheEnded) {
            std::lock_guard lock(mutex_);
            countAllocated(size);
        }
        return allocateOnHugePages(size);
    }
    if (!sharedCacheEnded) {
        std::lock_guard lock(mutex_);
        countAllocated(size);
        if (auto found = free_.find(size); found != free_.end()) {
            void* buffer = found->second;
            free_.erase(found);
            cached_ -= size;
            return buffer;
        }
    }
    void* buffer = std::aligned_alloc(alignment, size);
    VELMIO_ASSERT(buffer != nullptr);
    return buffer;
}

void BufferCache::release(void* buffer, std::size_t bytes, PageSize pages)
{
    if (sharedCacheEnded) {
        std::free(buffer);
        return;
    }
    std::size_t size = roundedSize(bytes == 0 ? 1 : bytes);
    std::unique_lock lock(mutex_);
    active_ -= size;
    if (!onHugePages(pages, size) && cached_ + size <= limit_) {
        free_.emplace(size, buffer);
        cached_ += size;
        return;
    }
    lock.unlock();
    std::free(buffer);
}

void BufferCache::countAllocated(std::size_t size)
{
    active_ += size;
    if (active_ > peak_)
        peak_ = active_;
}

void BufferCache::setLimit(std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    limit_ = bytes;
    trimTo(bytes);
}

std::size_t BufferCache::limit() const
{
    std::lock_guard lock(mutex_);
    return limit_;
}

void BufferCache::clear()
{
    std::lock_guard lock(mutex_);
    trimTo(0);
}

void BufferCache::trimTo(std::size_t bytes)
{
    // Largest first: frees the fewest buffers to get under the limit.
    while (cached_ > bytes && !free_.empty()) {
        auto largest = std::prev(free_.end());
        cached_ -= largest->first;
        std::free(largest->second);
        free_.erase(largest);
    }
}

std::size_t BufferCache::activeBytes() const
{
    std::lock_guard lock(mutex_);
    return active_;
}

std::size_t BufferCache::cacheBytes() const
{
    std::lock_guard lock(mutex_);
    return cached_;
}

std::size_t BufferCache::peakBytes() const
{
    std::lock_guard lock(mutex_);
    return peak_;
}

void BufferCache::resetPeak()
{
    std::lock_guard lock(mutex_);
    peak_ = active_;
}

}
