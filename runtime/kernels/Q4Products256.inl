// The 4-bit products on 256-bit vectors, shared by the x86 kernel files. Each file defines
// VELMIO_TARGET (its target attribute) before including this inside its own unnamed
// namespace, and instantiates the products with a policy of its own instructions:
//
//   struct Policy : Tiles256<Policy> {
//       // Eight partial sums of code * activation code over one group of one weight row.
//       static __m256i codeDot(const Codes16& codes, const Q16Block& x);
//       static __m256i splitDot(const std::uint8_t* codes, const Q16Split& x);
//   };
//
// VnniDots256 gives the two from a policy's VNNI instructions. A policy may also replace
// the whole-quad tiles (decodeQuad, matmulQuad) and the number of activation rows a matmul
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

// Codes 0..15, 16..31, 32..47 and 48..63 of a block as 16-bit integers.
struct Codes16 {
    __m256i c[4];
};

VELMIO_TARGET Codes16 unpack16(const std::uint8_t* codes)
{
    const __m256i nibble = _mm256_set1_epi16(0x0f);
    __m256i first = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes)));
    __m256i second = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + 16)));
    return {{_mm256_and_si256(first, nibble), _mm256_and_si256(second, nibble), _mm256_srli_epi16(first, 4),
        _mm256_srli_epi16(second, 4)}};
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

// The integer sums with the VNNI dot products, which a policy gives as dpbusd (unsigned by
// signed bytes) and dpwssd (signed words), each adding to its first operand.
template <class Policy>
struct VnniDots256 {
    // Eight partial sums of code * activation code over one group (each below 2^22, exact),
    // in two chains of accumulation, so that neither waits on the other's latency.
    VELMIO_TARGET static __m256i codeDot(const Codes16& codes, const Q16Block& x)
    {
        const auto* q = reinterpret_cast<const __m256i*>(x.codes);
        __m256i low = Policy::dpwssd(_mm256_setzero_si256(), codes.c[0], _mm256_loadu_si256(q));
        __m256i high = Policy::dpwssd(_mm256_setzero_si256(), codes.c[2], _mm256_loadu_si256(q + 2));
        low = Policy::dpwssd(low, codes.c[1], _mm256_loadu_si256(q + 1));
        high = Policy::dpwssd(high, codes.c[3], _mm256_loadu_si256(q + 3));
        return _mm256_add_epi32(low, high);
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

// Weight rows [row, row + Rows) against activation rows [0, XRows) of x, Rows being 1
// or a whole quad starting at its first row: each unpacked weight group serves every
// activation row and each activation group every weight row. A quad's groups are read
// in storage order.
template <class Policy, int Rows, int XRows>
VELMIO_TARGET void q4MatmulTile(const Q4Quad* quads, std::int64_t blocksPerRow, const Q16Block* x, float* y,
    std::int64_t yStride, std::int64_t row)
{
    const Q4Quad* quad = quads + q4QuadIndex(row, 0, blocksPerRow);
    auto firstLane = static_cast<int>(row % q4RowsPerQuad);
    __m256i lanes[Rows];
    __m256 acc[Rows][XRows];
    __m128 biasSum[XRows];  // the quad's four rows
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) {
        lanes[r] = _mm256_set1_epi32(firstLane + r);
#pragma GCC unroll 4
        for (int i = 0; i < XRows; ++i)
            acc[r][i] = _mm256_setzero_ps();
    }
#pragma GCC unroll 4
    for (int i = 0; i < XRows; ++i)
        biasSum[i] = _mm_setzero_ps();
    for (std::int64_t b = 0; b < blocksPerRow; ++b, ++quad) {
        __m256 scales = _mm256_castps128_ps256(loadHalves(quad->scales));
        __m128 biases = loadHalves(quad->biases);
        __m256 xScale[XRows];
#pragma GCC unroll 4
        for (int i = 0; i < XRows; ++i) {
            const Q16Block& input = x[i * blocksPerRow + b];
            xScale[i] = _mm256_set1_ps(input.scale);
            biasSum[i] = _mm_fmadd_ps(biases, _mm_set1_ps(input.sum), biasSum[i]);
        }
#pragma GCC unroll 4
        for (int r = 0; r < Rows; ++r) {
            Codes16 codes = unpack16(quad->codes[firstLane + r]);
            __m256 wScale = _mm256_permutevar8x32_ps(scales, lanes[r]);
#pragma GCC unroll 4
            for (int i = 0; i < XRows; ++i) {
                __m256 dot = _mm256_mul_ps(_mm256_cvtepi32_ps(Policy::codeDot(codes, x[i * blocksPerRow + b])), xScale[i]);
                acc[r][i] = _mm256_fmadd_ps(dot, wScale, acc[r][i]);
            }
        }
    }
#pragma GCC unroll 4
    for (int i = 0; i < XRows; ++i) {
        alignas(16) float bias[q4RowsPerQuad];
        _mm_store_ps(bias, biasSum[i]);
#pragma GCC unroll 4
        for (int r = 0; r < Rows; ++r)
            y[i * yStride + row + r] = horizontalSum(acc[r][i]) + bias[firstLane + r];
    }
}

// Weight rows [row, row + Rows) against activation rows [xBegin, xEnd), xTile at a time.
template <class Policy, int Rows>
VELMIO_TARGET void q4MatmulRows(const Q4Quad* quads, std::int64_t blocksPerRow, const Q16Block* x, std::int64_t xBegin,
    std::int64_t xEnd, float* y, std::int64_t yStride, std::int64_t row)
{
    constexpr int xTile = Policy::xTile;
    std::int64_t i = xBegin;
    for (; i + xTile <= xEnd; i += xTile) {
        if constexpr (Rows == q4RowsPerQuad)
            Policy::template matmulQuad<xTile>(quads, blocksPerRow, x + i * blocksPerRow, y + i * yStride, yStride, row);
        else
            q4MatmulTile<Policy, Rows, xTile>(quads, blocksPerRow, x + i * blocksPerRow, y + i * yStride, yStride, row);
    }
    for (; i < xEnd; ++i) {
        if constexpr (Rows == q4RowsPerQuad)
            Policy::template matmulQuad<1>(quads, blocksPerRow, x + i * blocksPerRow, y + i * yStride, yStride, row);
        else
            q4MatmulTile<Policy, Rows, 1>(quads, blocksPerRow, x + i * blocksPerRow, y + i * yStride, yStride, row);
    }
}

// Activation rows are taken in chunks small enough to stay in a core's cache while the
// weight rows of the range pass over them.
constexpr std::int64_t matmulActivationRows = 16;

template <class Policy>
VELMIO_TARGET void q4Matmul(const Q4Quad* quads, std::int64_t blocksPerRow, const Q16Block* x, std::int64_t xRows,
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
    VELMIO_TARGET static void matmulQuad(const Q4Quad* quads, std::int64_t blocksPerRow, const Q16Block* x, float* y,
        std::int64_t yStride, std::int64_t row)
    {
        q4MatmulTile<Policy, q4RowsPerQuad, XRows>(quads, blocksPerRow, x, y, yStride, row);
    }
};
