#pragma once

#include <optional>
#include <string>
#include <string_view>

// The byte-to-character map of byte-level BPE: bytes 21..7E, A1..AC and AE..FF stand for
// the code point of the same value; the other 68 bytes map, in increasing byte order, to
// U+0100, U+0101, ... (space is U+0120 "Ġ", newline U+010A "Ċ"). Vocabulary entries are
// written in these characters.
namespace byteLevel {

// The UTF-8 form of the character that stands for `byte`.
std::string_view characterFor(unsigned char byte);

// The raw bytes a vocabulary entry stands for, or none if it holds a character outside
// the map.
std::optional<std::string> bytesOf(std::string_view token);

} // namespace byteLevel
