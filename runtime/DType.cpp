#include "DType.h"

#include "Assert.h"

#include <array>

namespace velmio::runtime {

namespace {

constexpr std::array<DTypeTraits, static_cast<std::size_t>(DType::Count)> traitTable = {{
    {"F32", 4},
    {"F16", 2},
    {"BF16", 2},
    {"U32", 4},
    {"I64", 8},
}};
static_assert(traitTable.size() == static_cast<std::size_t>(DType::Count), "one row per dtype");

}

const DTypeTraits& traits(DType dtype)
{
    auto index = static_cast<std::size_t>(dtype);
    VELMIO_ASSERT(index < traitTable.size());
    return traitTable[index];
}

std::optional<DType> dtypeFromName(std::string_view text)
{
    for (std::size_t index = 0; index < traitTable.size(); ++index) {
        if (traitTable[index].name == text)
            return static_cast<DType>(index);
    }
    return std::nullopt;
}

}
