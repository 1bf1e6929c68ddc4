// The 4-bit products on 256-bit vectors, shared by the x86 kernel files. Each file defines
// VELMIO_TARGET (its target attribute) before including this inside its own unnamed
// namespace, and instantiates the products with a policy of its own instructions:
//
//   struct Policy : Tiles256<Policy> {
//       // Eight partial sums of code * activation code over one group of one weight row
//       // against 8-bit activations: four of the first 32-block, then four of the second.
//       static __m256i q8Dot(const PairedCodes& codes, const PairedActivations& x);
//       // Eight partial sums of code * activation code over one group of one weight row.
//       static __m256i splitDot(const std::uint8_t* codes, const Q16Split& x);
//   };
//
// VnniDots256 gives the two from a policy's dpbusd. A policy may also replace the
// whole-quad tiles (decodeQuad, matmulQuad) and the number of activation rows a matmul
// tile takes (xTile), as Tiles256 gives them below.

VELMIO_TARGET float horizontalSum(__m256 v)
{
    __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_movehdup_ps(sum));
    return _mm_cvtss_f32(sum);
}

// The four half floats at `halves` as floats.
VELMIO_TARGET __m128 loadHalves(const std::uint16_t* halves)
{
    return _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(halves)));
}

// A weight row's codes of one group as bytes: codes 0..31, then codes 32..63.
struct CodeBytes {
    __m256i first;
    __m256i second;
};

VELMIO_TARGET CodeBytes splitNibbles(const std::uint8_t* codes)
{
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes));
    return { _mm256_and_si256(bytes, nibble), _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble) };
}

// A weight row's codes of one group as bytes, paired with 8-bit activations so that one
// vector holds half of each 32-block: each 128-bit lane of a vector belongs to one block,
// the low lane to the first and the high lane to the second, and the two vectors' products
// add up lane by lane. `middle` holds codes 16..47, `ends` codes 0..15 and 48..63.
struct PairedCodes {
    __m256i middle;
    __m256i ends;
};

// The low nibbles of a row's first 16 bytes are codes 0..15 and their high nibbles codes
// 32..47; its last 16 bytes hold codes 16..31 and 48..63 the same way.
VELMIO_TARGET PairedCodes pairNibbles(const std::uint8_t* codes)
{
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    // The high lane takes the high nibbles: 64-bit shifts move them down, the mask drops
    // what came from the next byte.
    const __m256i highLane = _mm256_set_epi64x(4, 4, 0, 0);
    __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes));
    __m256i swapped = _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(1, 0, 3, 2));
    return { _mm256_and_si256(_mm256_srlv_epi64(swapped, highLane), nibble),
        _mm256_and_si256(_mm256_srlv_epi64(bytes, highLane), nibble) };
}

// An activation group's codes in the order of PairedCodes: 16..47 are contiguous, 0..15
// and 48..63 a blend of two loads.
struct PairedActivations {
    __m256i middle;
    __m256i ends;
};

VELMIO_TARGET PairedActivations pairActivations(const Q8Block& x)
{
    const auto* codes = reinterpret_cast<const __m256i*>(x.codes);
    return { _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.codes + 16)),
        _mm256_blend_epi32(_mm256_loadu_si256(codes), _mm256_loadu_si256(codes + 1), 0xf0) };
}

// The integer sums with the VNNI dot products, which a policy gives as dpbusd (unsigned by
// signed bytes), adding to its first operand.
template <class Policy>
struct VnniDots256 {
    // Eight partial sums of code * activation code over one group, each of eight products
    // (below 2^14, exact): four of the first 32-block, then four of the second.
    VELMIO_TARGET static __m256i q8Dot(const PairedCodes& codes, const PairedActivations& x)
    {
        return Policy::dpbusd(Policy::dpbusd(_mm256_setzero_si256(), codes.middle, x.middle), codes.ends, x.ends);
    }

    // Eight partial sums of code * activation code over one group of one weight row: the
    // codes times the signed high bytes, and the unsigned low bytes times the codes, each
    // below 8 * 15 * 255 a lane.
    VELMIO_TARGET static __m256i splitDot(const std::uint8_t* codes, const Q16Split& x)
    {
        const CodeBytes code = splitNibbles(codes);
        const auto* high = reinterpret_cast<const __m256i*>(x.high);
        const auto* low = reinterpret_cast<const __m256i*>(x.low);
        __m256i highSums = Policy::dpbusd(_mm256_setzero_si256(), code.first, _mm256_loadu_si256(high));
        highSums = Policy::dpbusd(highSums, code.second, _mm256_loadu_si256(high + 1));
        __m256i lowSums = Policy::dpbusd(_mm256_setzero_si256(), _mm256_loadu_si256(low), code.first);
        lowSums = Policy::dpbusd(lowSums, _mm256_loadu_si256(low + 1), code.second);
        return _mm256_add_epi32(_mm256_slli_epi32(highSums, 8), lowSums);
    }
};

// The two scales of an activation group across a vector's lanes as q8Dot gives its sums:
// the first block's in the low four, the second's in the high four.
VELMIO_TARGET __m256 blockScales(const Q8Block& x)
{
    __m128 both = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x.scales)));
    return _mm256_permutevar8x32_ps(_mm256_castps128_ps256(both), _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
}

// Prefetches the quad 16 ahead of `quad` in its stream: a single thread alone does not keep
// enough reads in flight otherwise.
VELMIO_TARGET void prefetchAhead(const Q4Quad* quad)
{
    const char* ahead = reinterpret_cast<const char*>(quad + 16);
    _mm_prefetch(ahead, _MM_HINT_T0);
    _mm_prefetch(ahead + 64, _MM_HINT_T0);
    _mm_prefetch(ahead + 128, _MM_HINT_T0);
}

// Weight rows [row, row + Rows) against one activation row, Rows being 1 or a whole quad
// starting at its first row.
template <class Policy, int Rows>
VELMIO_TARGET void q4DecodeTile(const Q4Quad* quads, std::int64_t blocksPerRow, const Q16Block* x,
    const Q16Split* split, float* y, std::int64_t row)
{
    const Q4Quad* quad = quads + q4QuadIndex(row, 0, blocksPerRow);
    auto firstLane = static_cast<int>(row % q4RowsPerQuad);
    __m256 acc[Rows];
    __m128 biasSum = _mm_setzero_ps();
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r)
        acc[r] = _mm256_setzero_ps();
    for (std::int64_t b = 0; b < blocksPerRow; ++b, ++quad) {
        prefetchAhead(quad);
        alignas(16) float scales[q4RowsPerQuad];
        _mm_store_ps(scales, _mm_mul_ps(loadHalves(quad->scales), _mm_set1_ps(x[b].scale)));
        biasSum = _mm_fmadd_ps(loadHalves(quad->biases), _mm_set1_ps(x[b].sum), biasSum);
#pragma GCC unroll 4
        for (int r = 0; r < Rows; ++r) {
            __m256 dot = _mm256_cvtepi32_ps(Policy::splitDot(quad->codes[firstLane + r], split[b]));
            acc[r] = _mm256_fmadd_ps(dot, _mm256_broadcast_ss(scales + firstLane + r), acc[r]);
        }
    }
    alignas(16) float bias[q4RowsPerQuad];
    _mm_store_ps(bias, biasSum);
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r)
        y[row + r] = horizontalSum(acc[r]) + bias[firstLane + r];
}

template <class Policy>
VELMIO_TARGET void q4Decode(const Q4Quad* quads, std::int64_t blocksPerRow, const Q16Block* x, const Q16Split* split,
    float* y, std::int64_t rowBegin, std::int64_t rowEnd)
{
    std::int64_t row = rowBegin;
    for (; row < rowEnd && row % q4RowsPerQuad != 0; ++row)
        q4DecodeTile<Policy, 1>(quads, blocksPerRow, x, split, y, row);
    for (; row + q4RowsPerQuad <= rowEnd; row += q4RowsPerQuad)
        Policy::decodeQuad(quads, blocksPerRow, x, split, y, row);
    for (; row < rowEnd; ++row)
        q4DecodeTile<Policy, 1>(quads, blocksPerRow, x, split, y, row);
}

// One weight row (at the edges of a range that splits quads) against activation rows
// [0, XRows) of x: each unpacked weight group serves every activation row.
template <class Policy, int XRows>
VELMIO_TARGET void q4MatmulRow(const Q4Quad* quads, std::int64_t blocksPerRow, const Q8Block* x, float* y,
    std::int64_t yStride, std::int64_t row)
{
    const Q4Quad* quad = quads + q4QuadIndex(row, 0, blocksPerRow);
    auto lane = static_cast<std::size_t>(row % q4RowsPerQuad);
    __m256 acc[XRows];
    float biasSum[XRows];
#pragma GCC unroll 4
    for (int i = 0; i < XRows; ++i) {
        acc[i] = _mm256_setzero_ps();
        biasSum[i] = 0.0f;
    }
    for (std::int64_t b = 0; b < blocksPerRow; ++b, ++quad) {
        PairedCodes codes = pairNibbles(quad->codes[lane]);
        __m256 wScale = _mm256_set1_ps(_cvtsh_ss(quad->scales[lane]));
        float bias = _cvtsh_ss(quad->biases[lane]);
#pragma GCC unroll 4
        for (int i = 0; i < XRows; ++i) {
            const Q8Block& input = x[i * blocksPerRow + b];
            __m256 dot = _mm256_cvtepi32_ps(Policy::q8Dot(codes, pairActivations(input)));
            acc[i] = _mm256_fmadd_ps(dot, _mm256_mul_ps(wScale, blockScales(input)), acc[i]);
            biasSum[i] += bias * input.sum;
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < XRows; ++i)
        y[i * yStride + row] = horizontalSum(acc[i]) + biasSum[i];
}

// A whole quad against activation rows [0, XRows) of x, its rows in pairs: the sums of
// the two rows of a pair, each reduced to four lanes (two a block), share one vector, so
// that each pair takes one float conversion, scale and accumulation instead of two.
template <class Policy, int XRows>
VELMIO_TARGET void q4MatmulPairs(const Q4Quad* quads, std::int64_t blocksPerRow, const Q8Block* x, float* y,
    std::int64_t yStride, std::int64_t row)
{
    const Q4Quad* quad = quads + q4QuadIndex(row, 0, blocksPerRow);
    // The lanes of a pair's sums: the first row's in 0, 1 (first block) and 4, 5 (second),
    // the second row's in 2, 3 and 6, 7.
    const __m256i pairLanes[2] = { _mm256_setr_epi32(0, 0, 1, 1, 0, 0, 1, 1), _mm256_setr_epi32(2, 2, 3, 3, 2, 2, 3, 3) };
    __m256 acc[2][XRows];
    __m128 biasSum[XRows];  // the quad's four rows
#pragma GCC unroll 4
    for (int i = 0; i < XRows; ++i) {
        acc[0][i] = _mm256_setzero_ps();
        acc[1][i] = _mm256_setzero_ps();
        biasSum[i] = _mm_setzero_ps();
    }
    for (std::int64_t b = 0; b < blocksPerRow; ++b, ++quad) {
        __m256 scales = _mm256_castps128_ps256(loadHalves(quad->scales));
        __m128 biases = loadHalves(quad->biases);
        PairedActivations inputs[XRows];
        __m256 xScales[XRows];
#pragma GCC unroll 4
        for (int i = 0; i < XRows; ++i) {
            const Q8Block& input = x[i * blocksPerRow + b];
            inputs[i] = pairActivations(input);
            xScales[i] = blockScales(input);
            biasSum[i] = _mm_fmadd_ps(biases, _mm_set1_ps(input.sum), biasSum[i]);
        }
#pragma GCC unroll 2
        for (int pair = 0; pair < 2; ++pair) {
            PairedCodes first = pairNibbles(quad->codes[2 * pair]);
            PairedCodes second = pairNibbles(quad->codes[2 * pair + 1]);
            __m256 wScales = _mm256_permutevar8x32_ps(scales, pairLanes[pair]);
#pragma GCC unroll 4
            for (int i = 0; i < XRows; ++i) {
                __m256i a = Policy::q8Dot(first, inputs[i]);
                __m256i c = Policy::q8Dot(second, inputs[i]);
                __m256i sums = _mm256_add_epi32(_mm256_unpacklo_epi64(a, c), _mm256_unpackhi_epi64(a, c));
                acc[pair][i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums), _mm256_mul_ps(wScales, xScales[i]), acc[pair][i]);
            }
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < XRows; ++i) {
        // Both blocks' lanes added: first row, first row, second row, second row of a pair.
        __m128 low = _mm_add_ps(_mm256_castps256_ps128(acc[0][i]), _mm256_extractf128_ps(acc[0][i], 1));
        __m128 high = _mm_add_ps(_mm256_castps256_ps128(acc[1][i]), _mm256_extractf128_ps(acc[1][i], 1));
        _mm_storeu_ps(y + i * yStride + row, _mm_add_ps(_mm_hadd_ps(low, high), biasSum[i]));
    }
}

// Weight rows [row, row + Rows) against activation rows [xBegin, xEnd), xTile at a time,
// Rows being 1 or a whole quad starting at its first row.
template <class Policy, int Rows>
VELMIO_TARGET void q4MatmulRows(const Q4Quad* quads, std::int64_t blocksPerRow, const Q8Block* x, std::int64_t xBegin,
    std::int64_t xEnd, float* y, std::int64_t yStride, std::int64_t row)
{
    constexpr int xTile = Policy::xTile;
    std::int64_t i = xBegin;
    for (; i + xTile <= xEnd; i += xTile) {
        if constexpr (Rows == q4RowsPerQuad)
            Policy::template matmulQuad<xTile>(quads, blocksPerRow, x + i * blocksPerRow, y + i * yStride, yStride, row);
        else
            q4MatmulRow<Policy, xTile>(quads, blocksPerRow, x + i * blocksPerRow, y + i * yStride, yStride, row);
    }
    for (; i < xEnd; ++i) {
        if constexpr (Rows == q4RowsPerQuad)
            Policy::template matmulQuad<1>(quads, blocksPerRow, x + i * blocksPerRow, y + i * yStride, yStride, row);
        else
            q4MatmulRow<Policy, 1>(quads, blocksPerRow, x + i * blocksPerRow, y + i * yStride, yStride, row);
    }
}

// Activation rows are taken in chunks small enough to stay in a core's cache while the
// weight rows of the range pass over them.
constexpr std::int64_t matmulActivationRows = 16;

template <class Policy>
VELMIO_TARGET void q4Matmul(const Q4Quad* quads, std::int64_t blocksPerRow, const Q8Block* x, std::int64_t xRows,
    float* y, std::int64_t yStride, std::int64_t rowBegin, std::int64_t rowEnd)
{
    for (std::int64_t xBegin = 0; xBegin < xRows; xBegin += matmulActivationRows) {
        std::int64_t xEnd = std::min(xRows, xBegin + matmulActivationRows);
        std::int64_t row = rowBegin;
        for (; row < rowEnd && row % q4RowsPerQuad != 0; ++row)
            q4MatmulRows<Policy, 1>(quads, blocksPerRow, x, xBegin, xEnd, y, yStride, row);
        for (; row + q4RowsPerQuad <= rowEnd; row += q4RowsPerQuad)
            q4MatmulRows<Policy, q4RowsPerQuad>(quads, blocksPerRow, x, xBegin, xEnd, y, yStride, row);
        for (; row < rowEnd; ++row)
            q4MatmulRows<Policy, 1>(quads, blocksPerRow, x, xBegin, xEnd, y, yStride, row);
    }
}

// The whole-quad tiles of the 256-bit products: a policy that has no wider ones takes these.
template <class Policy>
struct Tiles256 {
    static constexpr int xTile = 2;

    VELMIO_TARGET static void decodeQuad(const Q4Quad* quads, std::int64_t blocksPerRow, const Q16Block* x,
        const Q16Split* split, float* y, std::int64_t row)
    {
        q4DecodeTile<Policy, q4RowsPerQuad>(quads, blocksPerRow, x, split, y, row);
    }

    template <int XRows>
    VELMIO_TARGET static void matmulQuad(const Q4Quad* quads, std::int64_t blocksPerRow, const Q8Block* x, float* y,
        std::int64_t yStride, std::int64_t row)
    {
        q4MatmulPairs<Policy, XRows>(quads, blocksPerRow, x, y, yStride, row);
    }
};
