#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// English words of whole numbers, read the American way: no "and" inside a number, years as two
// pairs of digits.
namespace NumberToWords {

std::string cardinal(std::int64_t n);
std::string ordinal(std::int64_t n);
std::string year(std::int64_t n);

// The words of the number a string holds: an optional sign, then only the digits 0 to 9, within
// the signed 64-bit range; absent otherwise.
std::optional<std::string> cardinal(std::string_view text);
std::optional<std::string> ordinal(std::string_view text);
std::optional<std::string> year(std::string_view text);

std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace NumberToWords
