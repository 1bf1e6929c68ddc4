#pragma once

#include "Utf8Encoder.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// Appends `bytes` as valid UTF-8: each maximal ill-formed subsequence becomes one U+FFFD,
// the replacement rule that Rust's from_utf8_lossy and the WHATWG decoder share.
void appendLossy(std::string& out, std::string_view bytes);

// Length of a well-formed sequence starting at `bytes[0]`, or 0 if it is ill-formed or cut off.
std::size_t sequenceLength(std::string_view bytes);

bool isAscii(std::string_view text);

} // namespace utf8
