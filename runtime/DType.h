#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmio::runtime {

// Element types a Tensor can hold.
enum class DType { F32, F16, BF16, U32, I64, Count };

struct DTypeTraits {
    std::string_view name;  // as spelt in safetensors headers
    std::size_t size;       // bytes per element
};

const DTypeTraits& traits(DType dtype);
inline std::size_t elementSize(DType dtype) { return traits(dtype).size; }
inline std::string_view name(DType dtype) { return traits(dtype).name; }

// The dtype spelt `text` in a safetensors header, if the runtime holds that type.
std::optional<DType> dtypeFromName(std::string_view text);
// Whether `text` is one of the element types of the safetensors format (BOOL, U8 … F64),
// held by the runtime or not.
bool isSafetensorsDTypeName(std::string_view text);

}
