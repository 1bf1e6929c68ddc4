#pragma once

#include <cstdint>
#include <string>
#include <variant>

// Inline markup over a range of the rewritten text; positions are UTF-16 offsets, upper bound
// exclusive.
struct FeatureSpan {
    struct Stress {
        double value;
        bool operator==(const Stress&) const = default;
    };
    struct PhonemeOverride {
        std::string phonemes;
        bool operator==(const PhonemeOverride&) const = default;
    };
    struct NumFlags {
        std::string flags;
        bool operator==(const NumFlags&) const = default;
    };
    using Kind = std::variant<Stress, PhonemeOverride, NumFlags>;

    std::int32_t start = 0;
    std::int32_t end = 0;
    Kind kind;

    bool operator==(const FeatureSpan&) const = default;
};
