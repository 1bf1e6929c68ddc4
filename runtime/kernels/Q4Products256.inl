// The 4-bit products on 256-bit vectors, shared by the x86 kernel files. Each file defines
// VELMIO_TARGET (its target attribute) before including this inside its own unnamed
// namespace, and instantiates the products with a policy of its own instructions:
//
//   struct Policy : Tiles256<Policy> {
//       // sum + the four products of unsigned bytes a and signed bytes b in each 32-bit
//       // lane; no pair of products lies beyond 2 * 255 * 15 in magnitude.
//       static __m256i dpbusd(__m256i sum, __m256i a, __m256i b);
//       // The integer sums of one 32-block of one half panel against 8-bit activations:
//       // sums = addToBlock(sums, codes, activations) for each of its eight words, from
//       // zero, then blockTotal(sums).
//       static __m256i addToBlock(__m256i sums, __m256i codes, __m256i x);
//       static __m256i blockTotal(__m256i sums);
//   };
//
// A policy may also replace the whole-panel tiles (decodePanel, matmulPanel), a decode
// group's integer sums (decodeGroupSums) and the number of activation rows a matmul tile
// takes (xTile), as Tiles256 gives them below.

// The eight half floats at `halves` as floats.
VELMIO_TARGET __m256 loadHalves(const std::uint16_t* halves)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(halves)));
}

// Four bytes at `bytes` as one 32-bit word.
inline std::int32_t loadWord(const void* bytes)
{
    std::int32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The four bytes at `bytes` in every lane.
VELMIO_TARGET __m256i broadcastWord(const void* bytes)
{
    return _mm256_set1_epi32(loadWord(bytes));
}

// Word w of eight rows of a panel as bytes: their codes 4w..4w+3 (low nibbles, the first
// 32-block), then their codes 32+4w..32+4w+3 (high nibbles, the second).
struct WordCodes {
    __m256i first;
    __m256i second;
};

VELMIO_TARGET WordCodes splitWord(const std::uint8_t* rows)
{
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows));
    return { _mm256_and_si256(bytes, nibble), _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble) };
}

// Keeps `sums` in its register at this point of its chain: otherwise the compiler defers
// the adds of an unrolled chain and holds its products instead, more than the registers
// take, and spills them.
[[maybe_unused]] VELMIO_TARGET void keepInRegister(__m256i& sums)
{
    asm("" : "+x"(sums));
}

// Prefetches the panel group four ahead of `panel` in its stream: a single thread alone
// does not keep enough reads in flight otherwise.
VELMIO_TARGET void prefetchAhead(const Q4Panel* panel)
{
    const char* ahead = reinterpret_cast<const char*>(panel + 4);
#pragma GCC unroll 9
    for (std::size_t line = 0; line < sizeof(Q4Panel); line += 64)
        _mm_prefetch(ahead + line, _MM_HINT_T0);
}

// Rows 8h..8h+7 of a panel against one activation row, integer sums per group: the codes
// times the split codes' signed high bytes and their unsigned low bytes times the codes,
// each in two chains so that the dot products' latency overlaps.
template <class Policy>
VELMIO_TARGET __m256i decodeGroupSums(const Q4Panel& panel, const Q16Split& split, int h)
{
    __m256i highSums[2] = { _mm256_setzero_si256(), _mm256_setzero_si256() };
    __m256i lowSums[2] = { _mm256_setzero_si256(), _mm256_setzero_si256() };
#pragma GCC unroll 8
    for (int w = 0; w < q4WordsPerRow; ++w) {
        const WordCodes codes = splitWord(panel.codes[w][8 * h]);
        const int k = q4BytesPerWord * w;
        highSums[w % 2] = Policy::dpbusd(highSums[w % 2], codes.first, broadcastWord(split.high + k));
        highSums[w % 2] = Policy::dpbusd(highSums[w % 2], codes.second, broadcastWord(split.high + q4BytesPerRow + k));
        lowSums[w % 2] = Policy::dpbusd(lowSums[w % 2], broadcastWord(split.low + k), codes.first);
        lowSums[w % 2] = Policy::dpbusd(lowSums[w % 2], broadcastWord(split.low + q4BytesPerRow + k), codes.second);
    }
    __m256i high = _mm256_add_epi32(highSums[0], highSums[1]);
    return _mm256_add_epi32(_mm256_slli_epi32(high, 8), _mm256_add_epi32(lowSums[0], lowSums[1]));
}

// A whole panel against one activation row into out[0, 16): both half panels from one pass
// over the panel's stream.
template <class Policy>
VELMIO_TARGET void decodePanel256(const Q4Panel* panel, std::int64_t blocksPerRow, const Q16Block* x,
    const Q16Split* split, float* out)
{
    __m256 acc[2] = { _mm256_setzero_ps(), _mm256_setzero_ps() };
    for (std::int64_t b = 0; b < blocksPerRow; ++b, ++panel) {
        prefetchAhead(panel);
        const __m256 xScale = _mm256_set1_ps(x[b].scale);
        const __m256 xSum = _mm256_set1_ps(x[b].sum);
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            // Each half panel broadcasts the split codes again rather than hold the first one's.
            const Q16Split* codes = split + b;
            asm volatile("" : "+r"(codes));
            __m256 dot = _mm256_cvtepi32_ps(Policy::decodeGroupSums(*panel, *codes, h));
            acc[h] = _mm256_fmadd_ps(dot, _mm256_mul_ps(loadHalves(panel->scales + 8 * h), xScale), acc[h]);
            acc[h] = _mm256_fmadd_ps(loadHalves(panel->biases + 8 * h), xSum, acc[h]);
        }
    }
    _mm256_storeu_ps(out, acc[0]);
    _mm256_storeu_ps(out + 8, acc[1]);
}

// Rows 8h..8h+7 of a panel against activation rows [0, XRows) of x, into out + i *
// outStride + 8h: each word of codes serves every activation row, whose four codes of it
// go to every lane.
template <class Policy, int XRows>
VELMIO_TARGET void matmulHalfPanel(const Q4Panel* panel, std::int64_t blocksPerRow, const Q8Block* x, float* out,
    std::int64_t outStride, int h)
{
    __m256 acc[XRows];
#pragma GCC unroll 8
    for (int i = 0; i < XRows; ++i)
        acc[i] = _mm256_setzero_ps();
    for (std::int64_t b = 0; b < blocksPerRow; ++b, ++panel) {
        __m256i first[XRows];
        __m256i second[XRows];
#pragma GCC unroll 8
        for (int i = 0; i < XRows; ++i)
            first[i] = second[i] = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int w = 0; w < q4WordsPerRow; ++w) {
            const WordCodes codes = splitWord(panel->codes[w][8 * h]);
            const int k = q4BytesPerWord * w;
#pragma GCC unroll 8
            for (int i = 0; i < XRows; ++i) {
                const Q8Block& input = x[i * blocksPerRow + b];
                first[i] = Policy::addToBlock(first[i], codes.first, broadcastWord(input.codes + k));
                second[i] = Policy::addToBlock(second[i], codes.second, broadcastWord(input.codes + q8BlockSize + k));
                keepInRegister(first[i]);
                keepInRegister(second[i]);
            }
        }
        const __m256 scales = loadHalves(panel->scales + 8 * h);
        const __m256 biases = loadHalves(panel->biases + 8 * h);
#pragma GCC unroll 8
        for (int i = 0; i < XRows; ++i) {
            const Q8Block& input = x[i * blocksPerRow + b];
            acc[i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(Policy::blockTotal(first[i])),
                _mm256_mul_ps(scales, _mm256_set1_ps(input.scales[0])), acc[i]);
            acc[i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(Policy::blockTotal(second[i])),
                _mm256_mul_ps(scales, _mm256_set1_ps(input.scales[1])), acc[i]);
            acc[i] = _mm256_fmadd_ps(biases, _mm256_set1_ps(input.sum), acc[i]);
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < XRows; ++i)
        _mm256_storeu_ps(out + i * outStride + 8 * h, acc[i]);
}

// Calls tile(panel, out, outStride) for each panel that rows [rowBegin, rowEnd) touch, with
// out = y + the panel's first row where the whole panel lies in the range; otherwise with a
// scratch tile of `xRows` rows of 16, whose columns in the range are then copied to y.
template <int XRows, class Tile>
VELMIO_TARGET void forEachPanel(const Q4Panel* panels, std::int64_t blocksPerRow, float* y, std::int64_t yStride,
    int xRows, std::int64_t rowBegin, std::int64_t rowEnd, Tile tile)
{
    for (std::int64_t first = rowBegin / q4RowsPerPanel * q4RowsPerPanel; first < rowEnd; first += q4RowsPerPanel) {
        const Q4Panel* panel = panels + q4PanelIndex(first, 0, blocksPerRow);
        if (first >= rowBegin && first + q4RowsPerPanel <= rowEnd) {
            tile(panel, y + first, yStride);
            continue;
        }
        alignas(64) float scratch[XRows * q4RowsPerPanel];
        tile(panel, scratch, std::int64_t{q4RowsPerPanel});
        std::int64_t begin = std::max(rowBegin, first), end = std::min(rowEnd, first + q4RowsPerPanel);
        for (int i = 0; i < xRows; ++i)
            std::copy(scratch + i * q4RowsPerPanel + (begin - first), scratch + i * q4RowsPerPanel + (end - first),
                y + i * yStride + begin);
    }
}

template <class Policy>
VELMIO_TARGET void q4Decode(const Q4Panel* panels, std::int64_t blocksPerRow, const Q16Block* x, const Q16Split* split,
    float* y, std::int64_t rowBegin, std::int64_t rowEnd)
{
    forEachPanel<1>(panels, blocksPerRow, y, 0, 1, rowBegin, rowEnd,
        [&](const Q4Panel* panel, float* out, std::int64_t) VELMIO_TARGET {
            Policy::decodePanel(panel, blocksPerRow, x, split, out);
        });
}

// Activation rows [0, rows) of x against a whole panel, rows being at most XRows.
template <class Policy, int XRows = Policy::xTile>
VELMIO_TARGET void matmulPanelRows(int rows, const Q4Panel* panel, std::int64_t blocksPerRow, const Q8Block* x,
    float* out, std::int64_t outStride)
{
    if constexpr (XRows > 1) {
        if (rows < XRows)
            return matmulPanelRows<Policy, XRows - 1>(rows, panel, blocksPerRow, x, out, outStride);
    }
    Policy::template matmulPanel<XRows>(panel, blocksPerRow, x, out, outStride);
}

// Each panel against all activation rows, xTile at a time: the panel's groups stay in the
// core's first-level cache while the activations stream past.
template <class Policy>
VELMIO_TARGET void q4Matmul(const Q4Panel* panels, std::int64_t blocksPerRow, const Q8Block* x, std::int64_t xRows,
    float* y, std::int64_t yStride, std::int64_t rowBegin, std::int64_t rowEnd)
{
    constexpr int xTile = Policy::xTile;
    for (std::int64_t i = 0; i < xRows; i += xTile) {
        int rows = static_cast<int>(std::min<std::int64_t>(xTile, xRows - i));
        forEachPanel<xTile>(panels, blocksPerRow, y + i * yStride, yStride, rows, rowBegin, rowEnd,
            [&](const Q4Panel* panel, float* out, std::int64_t outStride) VELMIO_TARGET {
                matmulPanelRows<Policy>(rows, panel, blocksPerRow, x + i * blocksPerRow, out, outStride);
            });
    }
}

// The whole-panel tiles of the 256-bit products: a policy that has no wider ones takes these.
template <class Policy>
struct Tiles256 {
    VELMIO_TARGET static __m256i decodeGroupSums(const Q4Panel& panel, const Q16Split& split, int h)
    {
        return velmio::runtime::decodeGroupSums<Policy>(panel, split, h);
    }

    // Two blocks' sums and an accumulator for each of three activation rows, nine registers,
    // beside a word of the half panel's codes in its two halves, the nibble mask and a
    // broadcast activation word, leave three of the sixteen for a block's scales and
    // products. Four rows take all sixteen, and the compiler then keeps sums on the stack.
    static constexpr int xTile = 3;

    VELMIO_TARGET static void decodePanel(const Q4Panel* panel, std::int64_t blocksPerRow, const Q16Block* x,
        const Q16Split* split, float* out)
    {
        decodePanel256<Policy>(panel, blocksPerRow, x, split, out);
    }

    template <int XRows>
    VELMIO_TARGET static void matmulPanel(const Q4Panel* panel, std::int64_t blocksPerRow, const Q8Block* x, float* out,
        std::int64_t outStride)
    {
        matmulHalfPanel<Policy, XRows>(panel, blocksPerRow, x, out, outStride, 0);
        matmulHalfPanel<Policy, XRows>(panel, blocksPerRow, x, out, outStride, 1);
    }
};

// The integer sums with the VNNI dot products, which a policy gives as dpbusd (unsigned by
// signed bytes), adding to its first operand.
template <class Policy>
struct VnniSums256 {
    VELMIO_TARGET static __m256i addToBlock(__m256i sums, __m256i codes, __m256i x) { return Policy::dpbusd(sums, codes, x); }
    VELMIO_TARGET static __m256i blockTotal(__m256i sums) { return sums; }
};
