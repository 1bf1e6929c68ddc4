#pragma once

#include "DType.h"
#include "PageSize.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmio::runtime {

using Shape = std::vector<std::int64_t>;

// An n-dimensional array: element type, shape and strides over shared storage.
// Strides are in elements; row-major (C order) unless made otherwise by a view.
// Owned storage comes from the BufferCache and is writable; views of outside bytes
// (a memory-mapped file) are read-only and may be unaligned, so read them through
// bytes() with memcpy-style loads, never through data<T>().
class Tensor {
public:
    Tensor() = default;

    static Tensor empty(DType dtype, Shape shape, PageSize pages = PageSize::small);
    static Tensor zeros(DType dtype, Shape shape);
    // Read-only view of `bytes`, kept alive by `owner`.
    static Tensor view(DType dtype, Shape shape, std::shared_ptr<const void> owner,
        const std::byte* bytes);

    bool defined() const { return storage_ != nullptr; }
    DType dtype() const { return dtype_; }
    const Shape& shape() const { return shape_; }
    const std::vector<std::int64_t>& strides() const { return strides_; }
    int rank() const { return static_cast<int>(shape_.size()); }
    // Negative axes count from the end.
    std::int64_t dim(int axis) const;
    std::int64_t size() const;  // element count
    std::size_t nbytes() const { return static_cast<std::size_t>(size()) * elementSize(dtype_); }
    bool isContiguous() const;
    bool isWritable() const;

    const std::byte* bytes() const { return data_; }
    std::byte* mutableBytes();

    // Typed access to aligned, owned-or-aligned storage; T must have the dtype's size.
    template <class T> const T* data() const
    {
        checkTypedAccess(sizeof(T), alignof(T));
        return reinterpret_cast<const T*>(data_);
    }
    template <class T> T* data()
    {
        checkTypedAccess(sizeof(T), alignof(T));
        return reinterpret_cast<T*>(mutableBytes());
    }

    // Same storage, new shape of the same element count; contiguous tensors only.
    Tensor reshaped(Shape shape) const;
    // Rows [begin, end) along axis 0, sharing storage.
    Tensor slice(std::int64_t begin, std::int64_t end) const { return slice(0, begin, end); }
    // Entries [begin, end) along `axis`, sharing storage: a strided view unless `axis`
    // leads or keeps its whole extent.
    Tensor slice(int axis, std::int64_t begin, std::int64_t end) const;

private:
    struct Storage;
    void checkTypedAccess(std::size_t size, std::size_t alignment) const;

    std::shared_ptr<Storage> storage_;
    const std::byte* data_ = nullptr;
    DType dtype_ = DType::F32;
    Shape shape_;
    std::vector<std::int64_t> strides_;
};

std::vector<std::int64_t> contiguousStrides(const Shape& shape);
std::int64_t elementCount(const Shape& shape);

}
