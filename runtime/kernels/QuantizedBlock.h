#pragma once

#include <cstddef>
#include <cstdint>

namespace velmio::runtime {

// Affine 4-bit quantization in groups of 64 along a weight row: w = scale * code + bias,
// code in [0, 15]. No zero point: bias already holds it, and scales may be negative.
inline constexpr int q4Bits = 4;
inline constexpr int q4GroupSize = 64;

// A packed word of the weight files: eight 4-bit codes of consecutive input columns,
// the first in the least-significant bits; the word is little-endian in the file.
// 0x76543210 holds codes 0, 1, ..., 7.
inline constexpr int q4CodesPerWord = 32 / q4Bits;
using Q4FileWord = std::uint32_t;
static_assert(sizeof(Q4FileWord) * 8 == q4CodesPerWord * q4Bits);

// One group in the runtime's own layout, repacked at load so that a SIMD load unpacks
// into two contiguous runs: codes[j] holds code j in its low nibble and code j + 32 in
// its high nibble. Scale and bias are float32 (the files hold them as bf16 or f16).
struct Q4Block {
    float scale;
    float bias;
    std::uint8_t codes[q4GroupSize / 2];
};
static_assert(sizeof(Q4Block) == 40, "two floats and 32 bytes of codes, no padding");
static_assert(offsetof(Q4Block, codes) == 8);

}
