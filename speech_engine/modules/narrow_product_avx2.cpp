// Every function here carries SPEECH_AVX2, so only they are compiled for AVX2 and FMA; the
// file itself is built for plain x86-64. Reached only where the runtime has its AVX2 table.
#include "narrow_product.h"

#include <algorithm>
#include <immintrin.h>

// The AVX2 and FMA intrinsics can be inlined only into functions compiled for that target, so a
// new function with such code needs this attribute too.
#define SPEECH_AVX2 __attribute__((target("avx2,fma")))

namespace velmio::speech_engine {

namespace {

constexpr int lanes = PackedProduct::panel_rows;

// Lanes [0, count) set, the others clear (count may be negative or above 8).
SPEECH_AVX2 __m256i first_lanes(std::int64_t count)
{
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Clamping comes before the cast so that any count fits an int. A count of 3 sets lanes 0, 1
    // and 2; a count of −3 sets none. Set lanes are all ones, and the masked loads and stores test
    // their top bit.
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(std::clamp<std::int64_t>(count, 0, 8))), index);
}

// e^x − 1 for x ≤ 0: x = n·ln 2 + r, a degree-6 polynomial for e^r, 2^n from the exponent
// bits; within about 1e-7 of expm1 on (−∞, 0], where both lie in (−1, 0].
SPEECH_AVX2 inline __m256 elu8(__m256 v)
{
    __m256 zero = _mm256_setzero_ps();
    // Positive lanes become 0 here and get their own value back in the final blend. The floor of
    // −87 keeps n at −126 or above, the lowest exponent of a normal float, so the exponent bits
    // built below stay valid.
    __m256 x = _mm256_max_ps(_mm256_min_ps(v, zero), _mm256_set1_ps(-87.0f));
    // n is the nearest integer to x / ln 2, which leaves r within about ±0.35. For x = −1, n = −1
    // and r = −1 + 0.6931 = −0.3069.
    __m256 nf = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
        _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // ln 2 is subtracted in two parts, 0.693359375 − 0.000212194440. The first has so few bits
    // that its product with n is exact, so r keeps its precision after the cancellation.
    __m256 r = _mm256_fnmadd_ps(nf, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(nf, _mm256_set1_ps(-2.12194440e-4f), r);
    // Horner steps from the highest power down. The coefficients lie close to 1/5040, 1/720,
    // 1/120, 1/24, 1/6 and 1/2, so p stands for (e^r − 1 − r) / r².
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    // e^r − 1 = r + r²·p, kept apart from the 1 so that small r keeps its digits.
    __m256 em1 = _mm256_fmadd_ps(_mm256_mul_ps(p, r), r, r);
    // Adding the bias 127 and shifting by 23 puts n into the exponent field, which makes the float
    // 2^n: n = −1 gives 0.5. With x = −1 the result is 0.5 · (−0.2642) + (0.5 − 1) = −0.6321.
    __m256 scale = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(nf), _mm256_set1_epi32(127)), 23));
    // 2^n·(e^r − 1) + (2^n − 1)
    __m256 negative = _mm256_fmadd_ps(scale, em1, _mm256_sub_ps(scale, _mm256_set1_ps(1.0f)));
    // Lanes above 0 take v itself, so they come out exact.
    return _mm256_blendv_ps(negative, v, _mm256_cmp_ps(v, zero, _CMP_GT_OQ));
}

// erf(x/√2) as an odd rational function of x/√2 clamped to [−4, 4] (within 4e-7 of erf),
// so GELU(x) = x·(1 + erf)/2.
SPEECH_AVX2 inline __m256 gelu8(__m256 v)
{
    __m256 x = _mm256_mul_ps(v, _mm256_set1_ps(0.70710678118654752f));
    // The rational function holds only on this range. Beyond it erf is ±1 to within float
    // precision, so the value at the edge serves for larger arguments.
    x = _mm256_max_ps(_mm256_min_ps(x, _mm256_set1_ps(4.0f)), _mm256_set1_ps(-4.0f));
    __m256 x2 = _mm256_mul_ps(x, x);
    // Numerator and denominator are polynomials in x², and the factor x on the numerator makes the
    // quotient odd. Near 0 it tends to 0.016096 / 0.014265 ≈ 1.1284, which is 2/√π, the slope of
    // erf.
    __m256 p = _mm256_set1_ps(-2.72614225801306e-10f);
    p = _mm256_fmadd_ps(p, x2, _mm256_set1_ps(2.77068142495902e-08f));
    p = _mm256_fmadd_ps(p, x2, _mm256_set1_ps(-2.10102402082508e-06f));
    p = _mm256_fmadd_ps(p, x2, _mm256_set1_ps(-5.69250639462346e-05f));
    p = _mm256_fmadd_ps(p, x2, _mm256_set1_ps(-7.34990630326855e-04f));
    p = _mm256_fmadd_ps(p, x2, _mm256_set1_ps(-2.95459980854025e-03f));
    p = _mm256_fmadd_ps(p, x2, _mm256_set1_ps(-1.60960333262415e-02f));
    __m256 q = _mm256_set1_ps(-1.45660718464996e-05f);
    q = _mm256_fmadd_ps(q, x2, _mm256_set1_ps(-2.13374055278905e-04f));
    q = _mm256_fmadd_ps(q, x2, _mm256_set1_ps(-1.68282697438203e-03f));
    q = _mm256_fmadd_ps(q, x2, _mm256_set1_ps(-7.37332916720468e-03f));
    q = _mm256_fmadd_ps(q, x2, _mm256_set1_ps(-1.42647390514189e-02f));
    // The coefficients of q are all negative and x² is never negative, so q cannot reach 0.
    __m256 erf = _mm256_div_ps(_mm256_mul_ps(p, x), q);
    // Uses the unclamped v, so large inputs still scale: v = 10 gives about 5 · 1 + 5 = 10, and v
    // = −10 gives about −5 · (−1) − 5 = 0.
    __m256 half = _mm256_mul_ps(v, _mm256_set1_ps(0.5f));
    return _mm256_fmadd_ps(half, erf, half);
}

// The epilogue on eight sums of one row: residual and scale already loaded (or null).
struct RowEpilogue {
    // Held by reference, so the epilogue must outlive this object; panel_block's caller keeps it
    // alive for the whole call.
    const Epilogue& epilogue;

    SPEECH_AVX2 __m256 operator()(__m256 v, std::int64_t row, __m256 residual) const
    {
        // Takes the same branches as panel_scalar: one fused operation with a scale, a plain
        // addition without. `residual` must be zero when there is none, because the scaled branch
        // adds it regardless.
        if (epilogue.scale)
            v = _mm256_fmadd_ps(v, _mm256_broadcast_ss(epilogue.scale + row), residual);
        else if (epilogue.residual)
            v = _mm256_add_ps(residual, v);
        if (epilogue.activation == Activation::elu)
            v = elu8(v);
        else if (epilogue.activation == Activation::gelu)
            v = gelu8(v);
        return v;
    }
};

// Six rows by 16 columns of sums: twelve accumulators, named so that they stay in registers.
// Each step loads 16 columns of one input row (only those below `width` when `Masked`) and
// adds them times one weight per row.
template <bool Masked>
struct Block {
    // Masks for columns 0 … 7 and 8 … 15. A width of 11 sets all of mask0 and three lanes of
    // mask1; a width of 5 leaves mask1 empty.
    __m256i mask0, mask1;
    // Twelve accumulators plus the two input vectors and the weight in step() take 15 of the 16
    // vector registers, so a seventh row would spill.
    __m256 a00, a01, a10, a11, a20, a21, a30, a31, a40, a41, a50, a51;

    SPEECH_AVX2 Block(std::int64_t width, const float* bias)
        : mask0(first_lanes(width))
        , mask1(first_lanes(width - 8))
    {
        // Six bias values are read even when fewer rows are stored, which is why pack() pads the
        // bias to whole panels. A null bias starts the sums at zero.
        a00 = a01 = bias ? _mm256_broadcast_ss(bias) : _mm256_setzero_ps();
        a10 = a11 = bias ? _mm256_broadcast_ss(bias + 1) : _mm256_setzero_ps();
        a20 = a21 = bias ? _mm256_broadcast_ss(bias + 2) : _mm256_setzero_ps();
        a30 = a31 = bias ? _mm256_broadcast_ss(bias + 3) : _mm256_setzero_ps();
        a40 = a41 = bias ? _mm256_broadcast_ss(bias + 4) : _mm256_setzero_ps();
        a50 = a51 = bias ? _mm256_broadcast_ss(bias + 5) : _mm256_setzero_ps();
    }

    SPEECH_AVX2 void step(const float* row, const float* w0, const float* w1, const float* w2, const float* w3,
        const float* w4, const float* w5)
    {
        // Masked loads do not touch memory in the clear lanes, so a narrow block never reads past
        // the end of an input row.
        __m256 b0 = Masked ? _mm256_maskload_ps(row, mask0) : _mm256_loadu_ps(row);
        __m256 b1 = Masked ? _mm256_maskload_ps(row + 8, mask1) : _mm256_loadu_ps(row + 8);
        __m256 w = _mm256_broadcast_ss(w0);
        // Every accumulator gets one fused multiply-add per step, in the order of the calls. A
        // column's sum therefore rounds the same in whichever lane or block it falls.
        a00 = _mm256_fmadd_ps(w, b0, a00);
        a01 = _mm256_fmadd_ps(w, b1, a01);
        w = _mm256_broadcast_ss(w1);
        a10 = _mm256_fmadd_ps(w, b0, a10);
        a11 = _mm256_fmadd_ps(w, b1, a11);
        w = _mm256_broadcast_ss(w2);
        a20 = _mm256_fmadd_ps(w, b0, a20);
        a21 = _mm256_fmadd_ps(w, b1, a21);
        w = _mm256_broadcast_ss(w3);
        a30 = _mm256_fmadd_ps(w, b0, a30);
        a31 = _mm256_fmadd_ps(w, b1, a31);
        w = _mm256_broadcast_ss(w4);
        a40 = _mm256_fmadd_ps(w, b0, a40);
        a41 = _mm256_fmadd_ps(w, b1, a41);
        w = _mm256_broadcast_ss(w5);
        a50 = _mm256_fmadd_ps(w, b0, a50);
        a51 = _mm256_fmadd_ps(w, b1, a51);
    }

    // The first `rows` rows.
    SPEECH_AVX2 void store(std::int64_t rows, float* y, std::int64_t ldy) const
    {
        // Copying the named accumulators into an array lets the loop pick a row by number and drop
        // the padding rows of a partial panel.
        const __m256 results[lanes][2] = {{a00, a01}, {a10, a11}, {a20, a21}, {a30, a31}, {a40, a41}, {a50, a51}};
        for (std::int64_t r = 0; r < rows; ++r) {
            if (Masked) {
                // Leaves the columns past `width` untouched in y; they may lie beyond the row or
                // belong to another work item.
                _mm256_maskstore_ps(y + r * ldy, mask0, results[r][0]);
                _mm256_maskstore_ps(y + r * ldy + 8, mask1, results[r][1]);
            } else {
                _mm256_storeu_ps(y + r * ldy, results[r][0]);
                _mm256_storeu_ps(y + r * ldy + 8, results[r][1]);
            }
        }
    }

    // The first `rows` rows through the epilogue.
    SPEECH_AVX2 void store(std::int64_t rows, float* y, std::int64_t ldy, const Epilogue& epilogue) const
    {
        const __m256 results[lanes][2] = {{a00, a01}, {a10, a11}, {a20, a21}, {a30, a31}, {a40, a41}, {a50, a51}};
        RowEpilogue finish{epilogue};
        for (std::int64_t r = 0; r < rows; ++r) {
            const float* residual = epilogue.residual ? epilogue.residual + r * epilogue.ldr : nullptr;
            __m256 r0 = _mm256_setzero_ps(), r1 = _mm256_setzero_ps();
            if (residual) {
                // The residual has only `width` columns here, so it needs the same masks as the
                // input.
                r0 = Masked ? _mm256_maskload_ps(residual, mask0) : _mm256_loadu_ps(residual);
                r1 = Masked ? _mm256_maskload_ps(residual + 8, mask1) : _mm256_loadu_ps(residual + 8);
            }
            // Runs on all eight lanes; values from clear lanes are dropped by the masked store.
            __m256 v0 = finish(results[r][0], r, r0), v1 = finish(results[r][1], r, r1);
            if (Masked) {
                _mm256_maskstore_ps(y + r * ldy, mask0, v0);
                _mm256_maskstore_ps(y + r * ldy + 8, mask1, v1);
            } else {
                _mm256_storeu_ps(y + r * ldy, v0);
                _mm256_storeu_ps(y + r * ldy + 8, v1);
            }
        }
    }
};

// One packed panel over 16 columns: the panel holds the six rows' weights side by side.
template <bool Masked>
SPEECH_AVX2 inline void panel_block(const float* panel, const float* bias, int rows, std::int64_t taps,
    std::int64_t channels, const float* x, std::int64_t ldx, std::int64_t width, float* y, std::int64_t ldy,
    const Epilogue& epilogue)
{
    Block<Masked> block(width, bias);
    const float* a = panel;
    for (std::int64_t t = 0; t < taps; ++t) {
        // Tap t starts one column further right in every input row, while `a` runs straight
        // through the panel, six weights per tap and channel.
        const float* row = x + t;
        for (std::int64_t c = 0; c < channels; ++c, row += ldx, a += lanes)
            block.step(row, a, a + 1, a + 2, a + 3, a + 4, a + 5);
    }
    // With an empty epilogue the sums are stored as they are, without a test per row and vector.
    if (epilogue.residual || epilogue.scale || epilogue.activation != Activation::none)
        block.store(rows, y, ldy, epilogue);
    else
        block.store(rows, y, ldy);
}

// Six rows read in place over 16 columns; rows past `rows` repeat the last one and are not stored.
template <bool Masked>
SPEECH_AVX2 inline void row_block(const float* a, std::int64_t lda, std::int64_t rows, std::int64_t channels,
    const float* x, std::int64_t ldx, std::int64_t width, float* y, std::int64_t ldy)
{
    // step() always reads six weight rows, so missing ones point at the last valid row. With two
    // rows left, p1 … p5 all point at row 1.
    auto row_of = [&](std::int64_t r) { return a + std::min<std::int64_t>(r, rows - 1) * lda; };
    const float *p0 = row_of(0), *p1 = row_of(1), *p2 = row_of(2), *p3 = row_of(3), *p4 = row_of(4), *p5 = row_of(5);
    Block<Masked> block(width, nullptr);
    const float* row = x;
    for (std::int64_t c = 0; c < channels; ++c, row += ldx)
        block.step(row, p0 + c, p1 + c, p2 + c, p3 + c, p4 + c, p5 + c);
    // `rows` counts everything left in the matrix and may exceed six.
    block.store(std::min<std::int64_t>(rows, lanes), y, ldy);
}

SPEECH_AVX2 void rows_avx2(const float* a, std::int64_t lda, std::int64_t rows, std::int64_t channels, const float* x,
    std::int64_t ldx, std::int64_t columns, float* y, std::int64_t ldy)
{
    for (std::int64_t m0 = 0; m0 < rows; m0 += lanes) {
        std::int64_t n0 = 0;
        // Whole blocks of 16 first, then one masked block: 37 columns run as 16, 16 and 5.
        for (; n0 + 16 <= columns; n0 += 16)
            row_block<false>(a + m0 * lda, lda, rows - m0, channels, x + n0, ldx, 16, y + m0 * ldy + n0, ldy);
        if (n0 < columns)
            row_block<true>(a + m0 * lda, lda, rows - m0, channels, x + n0, ldx, columns - n0, y + m0 * ldy + n0, ldy);
    }
}

SPEECH_AVX2 void panel_avx2(const float* panel, const float* bias, int rows, std::int64_t taps, std::int64_t channels,
    const float* x, std::int64_t ldx, std::int64_t columns, float* y, std::int64_t ldy, const Epilogue& epilogue)
{
    std::int64_t n0 = 0;
    // Only the column moves in epilogue.at, since the caller has already placed the epilogue at
    // the panel's first row.
    for (; n0 + 16 <= columns; n0 += 16)
        panel_block<false>(panel, bias, rows, taps, channels, x + n0, ldx, 16, y + n0, ldy, epilogue.at(0, n0));
    if (n0 < columns)
        panel_block<true>(panel, bias, rows, taps, channels, x + n0, ldx, columns - n0, y + n0, ldy,
            epilogue.at(0, n0));
}

// The function is a template argument, so each instance calls it directly and it can be inlined
// into the loop.
template <__m256 (*Function)(__m256)>
SPEECH_AVX2 void map_avx2(const float* x, float* y, std::int64_t n)
{
    std::int64_t i = 0;
    // Each vector is loaded before the store to the same positions, so y may be x. The tail goes
    // through the same function under a mask: 21 values run as 8, 8 and 5.
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, Function(_mm256_loadu_ps(x + i)));
    if (i < n) {
        __m256i mask = first_lanes(n - i);
        _mm256_maskstore_ps(y + i, mask, Function(_mm256_maskload_ps(x + i, mask)));
    }
}

}

const ProductKernel& avx2_product_table()
{
    // Only takes addresses here; AVX2 code runs when one of the entries is called. The order
    // follows the fields of ProductKernel, panel before rows.
    static const ProductKernel table{"avx2", panel_avx2, rows_avx2, map_avx2<elu8>, map_avx2<gelu8>};
    return table;
}

}
