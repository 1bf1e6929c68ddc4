/*
 * Builds, converts and rearranges tensors, mostly by copying raw element bytes, so that the shape
 * operations work for any element type. Two helpers normalise input: contiguousBytes gives
 * row-major storage in the same type, and contiguousF32 also converts to aligned floats. permute
 * is the one routine that follows source strides; the others get contiguous input through it and
 * then copy whole blocks or only change the shape. Axis arguments are resolved and shapes checked
 * before any byte is copied, and a mismatch leaves through failTensor.
 */
#include "TensorOps.h"

#include "Half.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace velmio::runtime::ops {

namespace {

std::uint16_t floatToBf16(float value)
{
    auto bits = std::bit_cast<std::uint32_t>(value);
    // NaNs skip the rounding, whose carry could turn 0x7fffffff into 0x8000, a negative zero.
    // Setting 0x40 keeps the mantissa nonzero even if all payload bits were in the dropped half.
    if (std::isnan(value))
        return static_cast<std::uint16_t>((bits >> 16) | 0x40u);
    // Rounds half to even: the tie 0x3f808000 stays at 0x3f80, while 0x3f818000 goes up to 0x3f82.
    // A carry out of the mantissa raises the exponent, which is the right result, up to infinity.
    bits += 0x7fffu + ((bits >> 16) & 1u);
    return static_cast<std::uint16_t>(bits >> 16);
}

std::uint16_t floatToF16(float value)
{
    auto bits = std::bit_cast<std::uint32_t>(value);
    std::uint32_t sign = (bits >> 16) & 0x8000u;
    std::uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude > 0x7f800000u)
        return static_cast<std::uint16_t>(sign | 0x7e00u);
    // 65520 lies halfway between 65504, the largest finite half, and 65536, and the tie goes up.
    // Handling it here means the rounding further down cannot overflow the exponent.
    if (magnitude >= 0x477ff000u)  // rounds to at least 65520: infinity
        return static_cast<std::uint16_t>(sign | 0x7c00u);
    if (magnitude < 0x38800000u) {  // below 2^-14: subnormal or zero
        float scaled = std::bit_cast<float>(magnitude) * 16777216.0f;  // in units of 2^-24
        // In the default rounding mode nearbyint sends ties to even. A value that rounds up to
        // 1024 yields 0x400, which is the encoding of the smallest normal half, so it needs no
        // separate case.
        return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(std::nearbyint(scaled)));
    }
    // Rounds half to even at bit 13, the lowest bit kept. Subtracting 112 from the exponent
    // changes its bias from 127 to 15: 1.0f, 0x3f800000, becomes 0x3c00.
    std::uint32_t rounded = magnitude + 0xfffu + ((magnitude >> 13) & 1u);
    return static_cast<std::uint16_t>(sign | ((rounded - (112u << 23)) >> 13));
}

std::int64_t product(const Shape& shape, std::size_t begin, std::size_t end)
{
    // An empty range gives 1, so the first and last axes need no special case in the block
    // arithmetic of narrow and cat.
    std::int64_t count = 1;
    for (std::size_t i = begin; i < end; ++i)
        count *= shape[i];
    return count;
}

// Contiguous owned storage of any dtype (copies views and strided tensors).
Tensor contiguousBytes(const Tensor& tensor)
{
    // A contiguous tensor is handed back as it is, with no promise of alignment; callers therefore
    // read the bytes with memcpy or the load helpers.
    if (tensor.isContiguous())
        return tensor;
    // The identity order makes permute a plain gathering copy. permute must not call
    // contiguousBytes on its input, or the two would recurse.
    return permute(tensor, [&] {
        std::vector<int> order(static_cast<std::size_t>(tensor.rank()));
        for (int axis = 0; axis < tensor.rank(); ++axis)
            order[static_cast<std::size_t>(axis)] = axis;
        return order;
    }());
}

}

std::string shapeText(const Shape& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i)
            text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

Tensor fromFloats(const std::vector<float>& values, Shape shape)
{
    if (elementCount(shape) != static_cast<std::int64_t>(values.size()))
        failTensor("fromFloats: " + std::to_string(values.size()) + " values do not fill shape " + shapeText(shape));
    Tensor tensor = Tensor::empty(DType::F32, std::move(shape));
    // An empty vector may have a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!values.empty())
        std::memcpy(tensor.mutableBytes(), values.data(), tensor.nbytes());
    return tensor;
}

Tensor fromInts(const std::vector<std::int64_t>& values, Shape shape)
{
    if (elementCount(shape) != static_cast<std::int64_t>(values.size()))
        failTensor("fromInts: " + std::to_string(values.size()) + " values do not fill shape " + shapeText(shape));
    Tensor tensor = Tensor::empty(DType::I64, std::move(shape));
    if (!values.empty())
        std::memcpy(tensor.mutableBytes(), values.data(), tensor.nbytes());
    return tensor;
}

Tensor full(Shape shape, float value)
{
    Tensor tensor = Tensor::empty(DType::F32, std::move(shape));
    float* data = tensor.data<float>();
    for (std::int64_t i = 0, count = tensor.size(); i < count; ++i)
        data[i] = value;
    return tensor;
}

std::vector<float> toFloats(const Tensor& tensor)
{
    // The named tensor keeps the floats alive until the vector has been built from the pointer.
    const Tensor values = contiguousF32(tensor);
    const float* data = values.data<float>();
    return std::vector<float>(data, data + values.size());
}

Tensor contiguousF32(const Tensor& tensor)
{
    if (!tensor.defined())
        failTensor("operation on an undefined tensor");
    // Callers read the result through a float pointer, so contiguity alone is not enough: a view
    // may start at any byte offset.
    if (tensor.dtype() == DType::F32 && tensor.isContiguous()
        && reinterpret_cast<std::uintptr_t>(tensor.bytes()) % alignof(float) == 0)
        return tensor;
    const Tensor source = contiguousBytes(tensor);
    Tensor out = Tensor::empty(DType::F32, source.shape());
    float* values = out.data<float>();
    const std::byte* bytes = source.bytes();
    std::int64_t count = source.size();
    switch (source.dtype()) {
    case DType::F32:
        // Reached by strided input, gathered just above, and by contiguous input that failed the
        // alignment test; memcpy needs no alignment.
        if (out.nbytes() > 0)
            std::memcpy(values, bytes, out.nbytes());
        break;
    case DType::BF16:
        for (std::int64_t i = 0; i < count; ++i)
            values[i] = bf16ToFloat(loadU16(bytes + 2 * i));
        break;
    case DType::F16:
        for (std::int64_t i = 0; i < count; ++i)
            values[i] = f16ToFloat(loadU16(bytes + 2 * i));
        break;
    case DType::U32:
        for (std::int64_t i = 0; i < count; ++i)
            values[i] = static_cast<float>(loadU32(bytes + 4 * i));
        break;
    case DType::I64:
        for (std::int64_t i = 0; i < count; ++i) {
            std::int64_t value;
            std::memcpy(&value, bytes + 8 * i, sizeof value);
            // A float holds integers exactly only up to 2^24 in magnitude; beyond that they are
            // rounded, so 16777217 becomes 16777216.
            values[i] = static_cast<float>(value);
        }
        break;
    case DType::Count:
        failTensor("tensor of no element type");
    }
    return out;
}

Tensor copyF32(const Tensor& tensor)
{
    const Tensor values = contiguousF32(tensor);
    // A different address means contiguousF32 allocated a new tensor. The same address means it
    // returned the argument, whose storage the caller must not write to.
    if (values.bytes() != tensor.bytes())
        return values;  // already a fresh conversion
    Tensor copy = Tensor::empty(DType::F32, values.shape());
    if (values.nbytes() > 0)
        std::memcpy(copy.mutableBytes(), values.bytes(), values.nbytes());
    return copy;
}

Tensor toDType(const Tensor& tensor, DType dtype)
{
    // Equal types keep their exact bits, so I64 values do not pass through F32 here. As with
    // contiguousBytes, the result may be the argument itself.
    if (tensor.dtype() == dtype)
        return contiguousBytes(tensor);
    // Conversions between different types go through F32, which bounds the precision even from one
    // integer type to another.
    const Tensor values = contiguousF32(tensor);
    if (dtype == DType::F32)
        return values;
    const float* source = values.data<float>();
    std::int64_t count = values.size();
    Tensor out = Tensor::empty(dtype, values.shape());
    std::byte* target = out.mutableBytes();
    for (std::int64_t i = 0; i < count; ++i) {
        switch (dtype) {
        case DType::I64: {
            auto value = static_cast<std::int64_t>(source[i]);
            std::memcpy(target + 8 * i, &value, sizeof value);
            break;
        }
        case DType::U32: {
            // Negative values become 0. NaN does too, because max returns its first argument when
            // the comparison is false; swapping the arguments would let NaN reach the cast.
            auto value = static_cast<std::uint32_t>(std::max(0.0f, source[i]));
            std::memcpy(target + 4 * i, &value, sizeof value);
            break;
        }
        case DType::F16: {
            std::uint16_t value = floatToF16(source[i]);
            std::memcpy(target + 2 * i, &value, sizeof value);
            break;
        }
        case DType::BF16: {
            std::uint16_t value = floatToBf16(source[i]);
            std::memcpy(target + 2 * i, &value, sizeof value);
            break;
        }
        case DType::F32:
        case DType::Count:
            failTensor("toDType: no conversion to this element type");
        }
    }
    return out;
}

int resolveAxis(const Tensor& tensor, int axis, const char* operation)
{
    int resolved = axis < 0 ? axis + tensor.rank() : axis;
    // The message shows the axis as the caller gave it. A scalar has no valid axis, so any value
    // fails for it.
    if (resolved < 0 || resolved >= tensor.rank())
        failTensor(std::string(operation) + ": axis " + std::to_string(axis) + " out of range for shape "
            + shapeText(tensor.shape()));
    return resolved;
}

Tensor reshape(const Tensor& tensor, Shape shape)
{
    std::int64_t known = 1;
    int inferred = -1;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // The first -1 marks the extent to infer; a second one falls into the next branch and is
        // refused like other negative extents.
        if (shape[i] == -1 && inferred < 0)
            inferred = static_cast<int>(i);
        else if (shape[i] < 0)
            failTensor("reshape: invalid shape " + shapeText(shape));
        else
            known *= shape[i];
    }
    // 24 elements and [2, -1, 3] give known = 6 and an extent of 4. If the division leaves a
    // remainder, or a zero extent makes the answer ambiguous, the -1 stays and the next check
    // reports it.
    if (inferred >= 0 && known > 0 && tensor.size() % known == 0)
        shape[static_cast<std::size_t>(inferred)] = tensor.size() / known;
    if (inferred >= 0 && shape[static_cast<std::size_t>(inferred)] < 0)
        failTensor("reshape: cannot infer an extent of " + shapeText(shape) + " from " + shapeText(tensor.shape()));
    if (elementCount(shape) != tensor.size())
        failTensor("reshape: shape " + shapeText(tensor.shape()) + " cannot become " + shapeText(shape));
    // Only a row-major buffer can take a new shape without moving elements, hence the gathering
    // copy for strided input.
    return contiguousBytes(tensor).reshaped(std::move(shape));
}

Tensor permute(const Tensor& tensor, const std::vector<int>& order)
{
    int rank = tensor.rank();
    if (static_cast<int>(order.size()) != rank)
        failTensor("permute: " + std::to_string(order.size()) + " axes given for shape " + shapeText(tensor.shape()));
    std::vector<bool> seen(static_cast<std::size_t>(rank), false);
    Shape shape(static_cast<std::size_t>(rank));
    std::vector<std::int64_t> sourceStrides(static_cast<std::size_t>(rank));
    for (int i = 0; i < rank; ++i) {
        int axis = resolveAxis(tensor, order[static_cast<std::size_t>(i)], "permute");
        // With as many entries as axes and none repeated, `order` is a full permutation, so the
        // output has as many elements as the input.
        if (seen[static_cast<std::size_t>(axis)])
            failTensor("permute: axis " + std::to_string(axis) + " given twice");
        seen[static_cast<std::size_t>(axis)] = true;
        shape[static_cast<std::size_t>(i)] = tensor.shape()[static_cast<std::size_t>(axis)];
        sourceStrides[static_cast<std::size_t>(i)] = tensor.strides()[static_cast<std::size_t>(axis)];
    }
    std::size_t size = elementSize(tensor.dtype());
    Tensor out = Tensor::empty(tensor.dtype(), shape);
    std::byte* target = out.mutableBytes();
    const std::byte* source = tensor.bytes();
    std::int64_t count = out.size();
    if (count == 0)
        return out;
    // A scalar has no last axis for the code below to use.
    if (rank == 0) {
        std::memcpy(target, source, size);
        return out;
    }
    std::int64_t inner = shape.back();
    std::int64_t innerStride = sourceStrides.back();
    std::vector<std::int64_t> index(static_cast<std::size_t>(rank), 0);
    std::int64_t offset = 0;  // source element offset of index
    // Each pass writes one run along the last output axis. Transposing a contiguous [2, 3] gives
    // source strides [1, 3], so the runs start at offsets 0, 1 and 2 and copy elements 0 3, 1 4
    // and 2 5.
    for (std::int64_t written = 0; written < count; written += inner) {
        // With stride 1 the run is adjacent in the source too and goes over in one copy.
        if (innerStride == 1) {
            std::memcpy(target + written * size, source + offset * size, inner * size);
        } else {
            for (std::int64_t i = 0; i < inner; ++i)
                std::memcpy(target + (written + i) * size, source + (offset + i * innerStride) * size, size);
        }
        // Advances the outer axes like an odometer. An axis that reaches its extent takes back all
        // its steps from offset and carries into the axis before it, so offset always matches
        // index without being recomputed.
        for (int axis = rank - 2; axis >= 0; --axis) {
            auto a = static_cast<std::size_t>(axis);
            offset += sourceStrides[a];
            if (++index[a] < shape[a])
                break;
            offset -= sourceStrides[a] * shape[a];
            index[a] = 0;
        }
    }
    return out;
}

Tensor transpose(const Tensor& tensor, int axisA, int axisB)
{
    int a = resolveAxis(tensor, axisA, "transpose");
    int b = resolveAxis(tensor, axisB, "transpose");
    std::vector<int> order(static_cast<std::size_t>(tensor.rank()));
    for (int axis = 0; axis < tensor.rank(); ++axis)
        order[static_cast<std::size_t>(axis)] = axis;
    std::swap(order[static_cast<std::size_t>(a)], order[static_cast<std::size_t>(b)]);
    // Compared after resolving, so that -1 and 2 count as the same axis of a rank 3 tensor.
    if (a == b)
        return tensor;
    return permute(tensor, order);
}

Tensor narrow(const Tensor& tensor, int axis, std::int64_t start, std::int64_t length)
{
    int resolved = resolveAxis(tensor, axis, "narrow");
    std::int64_t extent = tensor.dim(resolved);
    // Comparing length with extent - start avoids the sum start + length, which could overflow.
    // start may equal the extent if length is 0.
    if (start < 0 || length < 0 || start > extent || length > extent - start)
        failTensor("narrow: " + std::to_string(length) + " entries from " + std::to_string(start) + " on axis "
            + std::to_string(resolved) + " of shape " + shapeText(tensor.shape()));
    const Tensor source = contiguousBytes(tensor);
    Shape shape = source.shape();
    auto r = static_cast<std::size_t>(resolved);
    std::int64_t outer = product(shape, 0, r);
    std::int64_t inner = product(shape, r + 1, shape.size());
    std::size_t size = elementSize(tensor.dtype());
    shape[r] = length;
    Tensor out = Tensor::empty(tensor.dtype(), shape);
    std::byte* target = out.mutableBytes();
    const std::byte* bytes = source.bytes();
    std::size_t block = static_cast<std::size_t>(length * inner) * size;
    // For shape [2, 5, 3], axis 1, start 2 and length 2, a block is 6 elements, read from elements
    // 6 and 21. Empty blocks skip the copy.
    for (std::int64_t o = 0; o < outer && block > 0; ++o)
        std::memcpy(target + o * block, bytes + static_cast<std::size_t>((o * extent + start) * inner) * size, block);
    return out;
}

Tensor squeeze(const Tensor& tensor, int axis)
{
    int resolved = resolveAxis(tensor, axis, "squeeze");
    Shape shape = tensor.shape();
    // Dropping an extent of 1 leaves the element count and order unchanged, which reshaped depends
    // on.
    if (shape[static_cast<std::size_t>(resolved)] != 1)
        failTensor("squeeze: axis " + std::to_string(resolved) + " of shape " + shapeText(shape) + " is not 1");
    shape.erase(shape.begin() + resolved);
    return contiguousBytes(tensor).reshaped(std::move(shape));
}

Tensor unsqueeze(const Tensor& tensor, int axis)
{
    // There are rank + 1 places to insert an axis, one more than resolveAxis accepts, so -1 means
    // after the last: [2, 3] becomes [2, 3, 1].
    int resolved = axis < 0 ? axis + tensor.rank() + 1 : axis;
    if (resolved < 0 || resolved > tensor.rank())
        failTensor("unsqueeze: axis " + std::to_string(axis) + " out of range for shape " + shapeText(tensor.shape()));
    Shape shape = tensor.shape();
    shape.insert(shape.begin() + resolved, 1);
    return contiguousBytes(tensor).reshaped(std::move(shape));
}

Tensor cat(const std::vector<Tensor>& parts, int axis)
{
    if (parts.empty())
        failTensor("cat: no tensors");
    const Tensor& first = parts.front();
    int resolved = resolveAxis(first, axis, "cat");
    auto r = static_cast<std::size_t>(resolved);
    Shape shape = first.shape();
    // Starts at 0 because the loop adds the extent of each part, the first included.
    shape[r] = 0;
    for (const Tensor& part : parts) {
        // Rank is tested first so that the extents can be indexed in step. Types must match
        // because bytes are copied without conversion.
        bool fits = part.rank() == first.rank() && part.dtype() == first.dtype();
        for (std::size_t i = 0; fits && i < shape.size(); ++i)
            fits = i == r || part.shape()[i] == first.shape()[i];
        if (!fits)
            failTensor("cat: shape " + shapeText(part.shape()) + " does not fit " + shapeText(first.shape())
                + " along axis " + std::to_string(resolved));
        shape[r] += part.shape()[r];
    }
    std::int64_t outer = product(shape, 0, r);
    std::int64_t inner = product(shape, r + 1, shape.size());
    std::size_t size = elementSize(first.dtype());
    Tensor out = Tensor::empty(first.dtype(), shape);
    std::byte* target = out.mutableBytes();
    std::size_t outBlock = static_cast<std::size_t>(shape[r] * inner) * size;
    std::size_t at = 0;
    for (const Tensor& part : parts) {
        const Tensor source = contiguousBytes(part);
        std::size_t block = static_cast<std::size_t>(part.shape()[r] * inner) * size;
        // `at` is the part's offset within each output block. Joining [2, 1] and [2, 3] on axis 1
        // gives blocks of 4 elements: the first part fills elements 0 and 4, the second 1 to 3 and
        // 5 to 7.
        for (std::int64_t o = 0; o < outer && block > 0; ++o)
            std::memcpy(target + o * outBlock + at, source.bytes() + o * block, block);
        at += block;
    }
    return out;
}

std::vector<Tensor> chunk(const Tensor& tensor, int count, int axis)
{
    int resolved = resolveAxis(tensor, axis, "chunk");
    if (count < 1)
        failTensor("chunk: " + std::to_string(count) + " pieces");
    std::int64_t extent = tensor.dim(resolved);
    // Rounding up can yield fewer than count pieces: 10 in 4 gives 3, 3, 3, 1, but 5 in 4 gives 2,
    // 2, 1.
    std::int64_t piece = (extent + count - 1) / count;
    std::vector<Tensor> pieces;
    for (std::int64_t start = 0; start < extent; start += piece)
        pieces.push_back(narrow(tensor, resolved, start, std::min(piece, extent - start)));
    // An extent of 0 makes piece 0 too, and the loop does not run; callers still get one piece.
    if (pieces.empty())
        pieces.push_back(tensor);
    return pieces;
}

}
