/*
 * Translates between the runtime's element types and their safetensors names through one table, so
 * both directions agree.
 */
#include "DType.h"

#include "Assert.h"

#include <array>

namespace velmio::runtime {

namespace {

// A row's index is the enumerator's value, so rows must keep the enum's order: BF16 is 2 and reads
// row 2.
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
    // Also rejects DType::Count, which equals the table size.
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

bool isSafetensorsDTypeName(std::string_view text)
{
    // Wider than the table above: "I8" is true here, yet dtypeFromName gives nullopt for it.
    static constexpr std::string_view formatNames[] = {"BOOL", "U8", "I8", "F8_E5M2", "F8_E4M3", "I16", "U16",
        "F16", "BF16", "I32", "U32", "F32", "F64", "I64", "U64"};
    for (std::string_view known : formatNames)
        if (known == text)
            return true;
    return false;
}

}
