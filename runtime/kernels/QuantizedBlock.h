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

// A matrix's rows are taken in panels of sixteen consecutive rows, which the kernels
// multiply together, one row a 32-bit vector lane. Storage is padded to a whole number of
// panels (the padding rows zero).
inline constexpr int q4RowsPerPanel = 16;

// A row's codes of one group as 32 bytes: byte j holds code j in its low nibble and code
// j + 32 in its high nibble, so that the low nibbles are the activations' first 32-block
// and the high nibbles their second.
inline constexpr int q4BytesPerRow = q4GroupSize / 2;
// A panel interleaves its rows' bytes four at a time: word w of every row, then word w + 1.
inline constexpr int q4BytesPerWord = 4;
inline constexpr int q4WordsPerRow = q4BytesPerRow / q4BytesPerWord;

// One group of a panel in the runtime's own layout, repacked at load: the sixteen rows'
// scales and biases as IEEE half floats, then the codes, so that one 64-byte load holds
// bytes 4w..4w+3 of all sixteen rows, lane by lane. Multiplied against four activation
// bytes broadcast to every lane, a vector of 32-bit sums then holds sixteen rows' partial
// dot products, which add up over the group with no horizontal step. 4.5 bits a weight.
// Half floats hold the files' bf16 and f16 values exactly from 2^-17 to 65504, and below
// that to within 2^-25, far under the weights' own 4-bit steps.
struct Q4Panel {
    std::uint16_t scales[q4RowsPerPanel];
    std::uint16_t biases[q4RowsPerPanel];
    std::uint8_t codes[q4WordsPerRow][q4RowsPerPanel][q4BytesPerWord];

    // Byte j of lane `lane`'s row (see q4BytesPerRow).
    std::uint8_t byte(int lane, int j) const { return codes[j / q4BytesPerWord][lane][j % q4BytesPerWord]; }
    std::uint8_t& byte(int lane, int j) { return codes[j / q4BytesPerWord][lane][j % q4BytesPerWord]; }
};
static_assert(sizeof(Q4Panel) == 576, "sixteen half-float pairs and 16 x 32 bytes of codes, no padding");
static_assert(offsetof(Q4Panel, codes) == 64, "the codes' words start on a cache line of an aligned panel");

// The panels of a matrix panel by panel, each panel's groups one after the other, so that
// a kernel that takes a panel reads one sequential stream, which the hardware prefetcher
// follows.
inline std::int64_t q4PanelIndex(std::int64_t row, std::int64_t group, std::int64_t blocksPerRow)
{
    return row / q4RowsPerPanel * blocksPerRow + group;
}

inline std::int64_t q4PaddedRows(std::int64_t rows)
{
    return (rows + q4RowsPerPanel - 1) / q4RowsPerPanel * q4RowsPerPanel;
}

// One group of 64 activations quantized for the one-row (decode) kernel: value ≈ scale *
// code, codes in [-32767, 32767] in input order, and the group's float sum, which
// multiplies the weights' bias. Sixteen bits keep the rounding (2^-16 of the group's
// largest value) far below the float32 error of the sums, so a decode step's results
// stay those of the float product. Decode reads every weight once per token and is bound
// by memory, so the wider codes cost it nothing; the prompt path, bound by arithmetic,
// takes Q8Blocks.
inline constexpr int q16LargestCode = 32767;

struct Q16Block {
    float scale;
    float sum;
    std::int16_t codes[q4GroupSize];
};
static_assert(sizeof(Q16Block) == 136, "two floats and 64 codes of two bytes, no padding");
static_assert(offsetof(Q16Block, codes) == 8);

// One group of 64 activations quantized for the prompt path (several activation rows),
// as two blocks of 32 with a scale each, the Q8_0 scheme: codes k in [0, 32) and
// [32, 64) (input order) have value ≈ scales[k / 32] * codes[k], scale = the block's
// largest magnitude / 127, codes rounded to nearest (|code| <= 127, so that byte
// products with the 4-bit weight codes never saturate a 16-bit pair sum).
//
// `sum`, which multiplies the weights' bias, is the sum of the dequantized codes,
// scales[0] * (codes 0..31) + scales[1] * (codes 32..63), not of the original floats: the
// product is then that of the weights with the dequantized activations, whose error is
// sum over k of w_k * e_k (e_k = dequantized - original, |e_k| <= scale / 2). With the
// floats' own sum it would be sum of (w_k - bias) * e_k instead: the codes' part alone,
// whose factors (scale * code, 0 to 15 steps from the bias, an endpoint of the group's
// range) all share one sign and lie further from zero than weights centred on it. On
// normal weights the RMS error is a third (KernelsTest measures both), and on the tiny
// test models the logits' errors a third to a tenth.
inline constexpr int q8BlockSize = 32;
inline constexpr int q8LargestCode = 127;

struct Q8Block {
    float scales[q4GroupSize / q8BlockSize];
    float sum;
    std::int8_t codes[q4GroupSize];
};
static_assert(q4GroupSize % q8BlockSize == 0 && q4GroupSize / q8BlockSize == 2, "two 32-blocks a weight group");
static_assert(sizeof(Q8Block) == 76, "three floats and 64 one-byte codes, no padding");
static_assert(offsetof(Q8Block, sum) == 8 && offsetof(Q8Block, codes) == 12);

// A Q16Block's codes for the one-row (decode) kernel: code = 256 * high + low, high
// signed and low unsigned, so that the 4-bit weights multiply them as bytes; the integer
// sums stay exact. Scale and sum stay in the Q16Block.
struct Q16Split {
    std::int8_t high[q4GroupSize];
    std::uint8_t low[q4GroupSize];
};
static_assert(sizeof(Q16Split) == 128);

}
