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

// A matrix's blocks are stored in quads of rows: the blocks of rows 4q .. 4q + 3
// interleave group by group (row 4q group 0, row 4q + 1 group 0, .., row 4q + 3
// group 0, row 4q group 1, ..), so a kernel that takes four rows at once reads one
// sequential stream, which the hardware prefetcher follows. Storage is padded to a
// whole number of quads; consecutive groups of one row are q4RowsPerQuad blocks apart.
inline constexpr int q4RowsPerQuad = 4;

inline std::int64_t q4BlockIndex(std::int64_t row, std::int64_t group, std::int64_t blocksPerRow)
{
    return (row / q4RowsPerQuad * blocksPerRow + group) * q4RowsPerQuad + row % q4RowsPerQuad;
}

inline std::int64_t q4PaddedRows(std::int64_t rows)
{
    return (rows + q4RowsPerQuad - 1) / q4RowsPerQuad * q4RowsPerQuad;
}

// One group of 64 activations quantized for the integer kernels: value ≈ scale * code,
// codes in [-32767, 32767] in input order, and the group's float sum, which multiplies
// the weights' bias. Sixteen bits keep the rounding (2^-16 of the group's largest
// value) far below the float32 error of the sums, so results stay those of the float
// product; eight bits would not.
inline constexpr int q16LargestCode = 32767;

struct Q16Block {
    float scale;
    float sum;
    std::int16_t codes[q4GroupSize];
};
static_assert(sizeof(Q16Block) == 136, "two floats and 64 codes of two bytes, no padding");
static_assert(offsetof(Q16Block, codes) == 8);

}
