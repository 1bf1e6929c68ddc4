/*
 * Implements strided tensors whose copies and views share one reference-counted storage block.
 * That block either owns bytes from the shared BufferCache, returned there when the last tensor
 * lets go, or borrows outside bytes and holds on to their keeper. Reshaping and slicing copy the
 * tensor object and adjust its shape, strides or start pointer, so no element moves. Writability
 * follows the storage: a slice of an owned tensor can be written, and the write shows in each
 * tensor over those bytes.
 */
#include "Tensor.h"

#include "Assert.h"
#include "BufferCache.h"

#include <cstring>

namespace velmio::runtime {

struct Tensor::Storage {
    Storage(std::size_t bytes, PageSize pageSize)
        : size(bytes)
        , pages(pageSize)
        , owned(static_cast<std::byte*>(BufferCache::shared().allocate(bytes, pageSize)))
        , data(owned)
    {
    }
    Storage(std::shared_ptr<const void> keeper, const std::byte* bytes, std::size_t length)
        : size(length)
        , owner(std::move(keeper))
        , data(bytes)
    {
    }
    ~Storage()
    {
        // owned stays null for borrowed bytes; dropping owner is what lets those go.
        if (owned)
            BufferCache::shared().release(owned, size, pages);
    }
    // A copy would release the same buffer twice.
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Members initialise in this order, so owned must stay ahead of data, which the allocating
    // constructor sets from it.
    std::size_t size;
    PageSize pages = PageSize::small;
    std::byte* owned = nullptr;
    std::shared_ptr<const void> owner;
    const std::byte* data;
};

// Works back from the last axis, each stride being the product of the extents after it: {2, 3, 4}
// gives {12, 4, 1}.
std::vector<std::int64_t> contiguousStrides(const Shape& shape)
{
    std::vector<std::int64_t> strides(shape.size());
    std::int64_t stride = 1;
    for (std::size_t axis = shape.size(); axis-- > 0;) {
        strides[axis] = stride;
        stride *= shape[axis];
    }
    return strides;
}

// An empty shape counts as one element; a zero extent makes the count 0.
std::int64_t elementCount(const Shape& shape)
{
    std::int64_t count = 1;
    for (auto extent : shape) {
        VELMIO_ASSERT(extent >= 0);
        count *= extent;
    }
    return count;
}

Tensor Tensor::empty(DType dtype, Shape shape, PageSize pages)
{
    Tensor tensor;
    std::size_t bytes = static_cast<std::size_t>(elementCount(shape)) * elementSize(dtype);
    tensor.storage_ = std::make_shared<Storage>(bytes, pages);
    tensor.data_ = tensor.storage_->data;
    tensor.dtype_ = dtype;
    // Strides come first because the next line moves shape away.
    tensor.strides_ = contiguousStrides(shape);
    tensor.shape_ = std::move(shape);
    return tensor;
}

Tensor Tensor::zeros(DType dtype, Shape shape)
{
    Tensor tensor = empty(dtype, std::move(shape));
    std::memset(tensor.storage_->owned, 0, tensor.nbytes());
    return tensor;
}

Tensor Tensor::view(DType dtype, Shape shape, std::shared_ptr<const void> owner, const std::byte* bytes)
{
    Tensor tensor;
    std::size_t size = static_cast<std::size_t>(elementCount(shape)) * elementSize(dtype);
    tensor.storage_ = std::make_shared<Storage>(std::move(owner), bytes, size);
    tensor.data_ = bytes;
    tensor.dtype_ = dtype;
    tensor.strides_ = contiguousStrides(shape);
    tensor.shape_ = std::move(shape);
    return tensor;
}

std::int64_t Tensor::dim(int axis) const
{
    int resolved = axis < 0 ? axis + rank() : axis;
    VELMIO_ASSERT(resolved >= 0 && resolved < rank());
    return shape_[static_cast<std::size_t>(resolved)];
}

std::int64_t Tensor::size() const
{
    return elementCount(shape_);
}

// Columns [1, 3) of a {4, 3} tensor have shape {4, 2} but keep strides {3, 1}, not {2, 1}, so they
// fail this test; a range of rows passes.
bool Tensor::isContiguous() const
{
    return strides_ == contiguousStrides(shape_);
}

bool Tensor::isWritable() const
{
    return storage_ && storage_->owned != nullptr;
}

std::byte* Tensor::mutableBytes()
{
    VELMIO_ASSERT(isWritable());
    return const_cast<std::byte*>(data_);
}

void Tensor::checkTypedAccess(std::size_t size, std::size_t alignment) const
{
    VELMIO_ASSERT(defined());
    VELMIO_ASSERT(size == elementSize(dtype_));
    VELMIO_ASSERT(reinterpret_cast<std::uintptr_t>(data_) % alignment == 0);
}

Tensor Tensor::reshaped(Shape shape) const
{
    // The strides rebuilt below assume row-major elements without gaps.
    VELMIO_ASSERT(isContiguous());
    VELMIO_ASSERT(elementCount(shape) == size());
    Tensor tensor = *this;
    tensor.strides_ = contiguousStrides(shape);
    tensor.shape_ = std::move(shape);
    return tensor;
}

Tensor Tensor::slice(int axis, std::int64_t begin, std::int64_t end) const
{
    VELMIO_ASSERT(0 <= axis && axis < rank());
    auto a = static_cast<std::size_t>(axis);
    VELMIO_ASSERT(0 <= begin && begin <= end && end <= shape_[a]);
    Tensor tensor = *this;
    // Strides count elements, so the offset is scaled to bytes last: row 2 of a {4, 3} tensor
    // starts 2 * 3 = 6 elements in.
    tensor.data_ = data_ + static_cast<std::size_t>(begin * strides_[a]) * elementSize(dtype_);
    tensor.shape_[a] = end - begin;
    return tensor;
}

}
