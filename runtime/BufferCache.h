#pragma once

#include "PageSize.h"

#include <cstddef>
#include <map>
#include <mutex>

namespace velmio::runtime {

// Process-wide pool of freed tensor buffers, reused by later allocations of the same
// size. Buffers released while the cache already holds `limit()` bytes go back to the
// system. Sizes are in bytes. Thread-safe.
//
// At exit the cache returns every buffer it holds; a tensor that outlives it (one owned by
// another static object) then allocates from and returns to the system directly.
class BufferCache {
public:
    static BufferCache& shared();

    ~BufferCache();
    BufferCache(const BufferCache&) = delete;
    BufferCache& operator=(const BufferCache&) = delete;

    // 64-byte aligned; never null (aborts when the system has no memory left).
    void* allocate(std::size_t bytes, PageSize pages = PageSize::small);
    void release(void* buffer, std::size_t bytes, PageSize pages = PageSize::small);

    // Trims the cache at once when it holds more than the new limit.
    void setLimit(std::size_t bytes);
    std::size_t limit() const;
    // Returns every cached buffer to the system.
    void clear();

    std::size_t activeBytes() const;  // held by live tensors
    std::size_t cacheBytes() const;   // freed, kept for reuse
    std::size_t peakBytes() const;    // highest activeBytes since start or resetPeak
    void resetPeak();

private:
    BufferCache() = default;
    void trimTo(std::size_t bytes);
    void countAllocated(std::size_t size);  // with mutex_ held

    mutable std::mutex mutex_;
    std::multimap<std::size_t, void*> free_;
    std::size_t limit_ = std::size_t(1) << 30;
    std::size_t active_ = 0;
    std::size_t cached_ = 0;
    std::size_t peak_ = 0;
};

}
