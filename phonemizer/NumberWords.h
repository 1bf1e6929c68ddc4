#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

// The English words that number reading builds its readings from. The dictionary generator checks
// that every one of them is in the gold dictionary.
namespace NumberWords {

extern const std::array<std::string_view, 20> units;
extern const std::array<std::string_view, 8> tens;  // 20, 30, ... 90
extern const std::array<std::string_view, 20> ordinalUnits;
extern const std::array<std::string_view, 8> ordinalTens;
extern const std::array<std::pair<std::uint64_t, std::string_view>, 6> scales;  // largest first

// A vulgar fraction character and its reading, for instance "½" as "one half".
struct Fraction {
    char32_t character;
    std::string_view reading;
};
extern const std::array<Fraction, 18> fractions;

// Every word a reading may hold, currency words and the letter O included.
std::vector<std::string_view> allWords();

}  // namespace NumberWords
