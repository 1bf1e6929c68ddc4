// The packed narrow product: the AVX2 kernel against the plain one and a double-precision
// sum on odd shapes, and each column independent of the call's width and the thread count.
#include "modules/narrow_product.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

namespace velmio::speech_engine {
namespace {

// For {5, 3, 7, 13} the product takes 5 × 3 × 7 = 105 weights and an input of 7 × (13 + 3 − 1) = 7
// × 15 to an output of 5 × 13.
struct Shape {
    std::int64_t rows, taps, channels, columns;
};

std::vector<float> randomValues(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> values(count);
    for (float& value : values)
        value = normal(generator);
    return values;
}

// Holds one problem's data and computes it two ways: run() through the packed kernels, reference()
// as a plain sum in double. Both read the same values, so the results can be compared element by
// element.
struct Case {
    Shape shape;
    std::vector<float> weights;  // [rows, taps, channels]
    std::vector<float> bias;
    std::vector<float> x;        // [channels, columns + taps − 1]
    std::int64_t width() const { return shape.columns + shape.taps - 1; }

    // width() reads shape while x is being built, so shape must stay declared before x: members
    // are initialised in declaration order. Without a bias the vector stays empty, which
    // reference() counts as zero.
    explicit Case(Shape s, bool with_bias = true)
        : shape(s)
        , weights(randomValues(static_cast<std::size_t>(s.rows * s.taps * s.channels), 1))
        , bias(with_bias ? randomValues(static_cast<std::size_t>(s.rows), 2) : std::vector<float>{})
        , x(randomValues(static_cast<std::size_t>(s.channels * width()), 3))
    {
    }

    PackedProduct packed() const
    {
        return PackedProduct::pack(shape.rows, shape.taps, shape.channels,
            [&](std::int64_t r, std::int64_t t, std::int64_t c) {
                // Maps (r, t, c) to the flat layout: in {5, 3, 7, 13}, r = 2, t = 1, c = 4 gives
                // (2 × 3 + 1) × 7 + 4 = 53.
                return weights[static_cast<std::size_t>((r * shape.taps + t) * shape.channels + c)];
            },
            bias);
    }

    std::vector<float> run(runtime::ThreadPool& pool, const ProductKernel& kernel, const Epilogue& epilogue = {}) const
    {
        // The −1 fill makes an element that the kernel leaves unwritten stand out, where a zero
        // could pass for a small result.
        std::vector<float> y(static_cast<std::size_t>(shape.rows * shape.columns), -1.0f);
        packed().apply(pool, x.data(), width(), shape.columns, y.data(), shape.columns, epilogue, kernel);
        return y;
    }

    // Tap t of output column n reads input column t + n. For n below columns the largest is (taps
    // − 1) + (columns − 1) = width() − 1, so the index stays inside its channel's row.
    double reference(std::int64_t r, std::int64_t n) const
    {
        double total = bias.empty() ? 0.0 : bias[static_cast<std::size_t>(r)];
        // The weight is widened before the multiplication, so the product of two floats is exact
        // in double and only the additions round.
        for (std::int64_t t = 0; t < shape.taps; ++t)
            for (std::int64_t c = 0; c < shape.channels; ++c)
                total += double(weights[static_cast<std::size_t>((r * shape.taps + t) * shape.channels + c)])
                    * x[static_cast<std::size_t>(c * width() + t + n)];
        return total;
    }
};

// Rows that fill no panel, columns short of and past one 16-column step and one work
// block, the decoder's convolution and linear shapes.
const Shape shapes[] = {
    {1, 1, 1, 1},
    {5, 3, 7, 13},
    {7, 1, 33, 17},
    {13, 7, 9, 31},
    {6, 2, 5, 16},
    {1, 3, 64, 130},
    {25, 1, 40, 257},
    {512, 7, 64, 16},
    {96, 1, 512, 64},
};

TEST(NarrowProductTest, MatchesADoubleSumAndThePlainKernelOnOddShapes)
{
    runtime::ThreadPool pool(3);
    for (const Shape& shape : shapes) {
        for (bool with_bias : {true, false}) {
            SCOPED_TRACE(::testing::Message() << shape.rows << "x" << shape.taps << "x" << shape.channels << " over "
                                              << shape.columns << (with_bias ? " with bias" : ""));
            Case c(shape, with_bias);
            std::vector<float> plain = c.run(pool, scalar_product_kernel());
            // Rounding errors of random sign grow roughly with the square root of the number of
            // terms, and so does the tolerance: {5, 3, 7, 13} sums 21 products, which allows about
            // 4.6e-5 + 1e-6.
            double scale = std::sqrt(double(shape.taps * shape.channels));
            for (std::int64_t r = 0; r < shape.rows; ++r)
                for (std::int64_t n = 0; n < shape.columns; ++n)
                    ASSERT_NEAR(plain[static_cast<std::size_t>(r * shape.columns + n)], c.reference(r, n),
                        1e-5 * scale + 1e-6)
                        << "row " << r << ", column " << n;
            // Equality without a tolerance: the AVX2 kernel has to land on the same floats as the
            // plain one, also in partial panels and column tails. When the pointer is null, the
            // case ends with the plain check.
            if (const ProductKernel* avx2 = avx2_product_kernel()) {
                EXPECT_EQ(c.run(pool, *avx2), plain);
            }
        }
    }
}

// The expected values start from the same kernel's product without an epilogue, then get scale,
// residual and activation in that order. Since the comparison is exact, the order and the rounding
// of these steps are part of what is tested.
TEST(NarrowProductTest, EpilogueEqualsTheSeparatePasses)
{
    runtime::ThreadPool pool(3);
    for (const ProductKernel* kernel : {&scalar_product_kernel(), avx2_product_kernel()}) {
        if (!kernel)
            continue;
        for (const Shape& shape : {Shape{5, 3, 7, 13}, Shape{13, 1, 33, 37}, Shape{6, 2, 5, 16}, Shape{20, 3, 9, 300}}) {
            Case c(shape);
            // The residual at a row stride wider than the output.
            std::int64_t ldr = shape.columns + 5;
            std::vector<float> residual = randomValues(static_cast<std::size_t>(shape.rows * ldr), 6);
            std::vector<float> scale = randomValues(static_cast<std::size_t>(shape.rows), 7);
            std::vector<float> plain = c.run(pool, *kernel);
            for (bool with_residual : {false, true})
                for (bool with_scale : {false, true})
                    for (Activation activation : {Activation::none, Activation::elu, Activation::gelu}) {
                        SCOPED_TRACE(::testing::Message() << kernel->name << " " << shape.rows << "x" << shape.taps
                                                          << "x" << shape.channels << " over " << shape.columns
                                                          << (with_residual ? ", residual" : "")
                                                          << (with_scale ? ", scale" : "") << ", activation "
                                                          << static_cast<int>(activation));
                        Epilogue epilogue{with_residual ? residual.data() : nullptr, ldr,
                            with_scale ? scale.data() : nullptr, activation};
                        std::vector<float> expected = plain;
                        for (std::int64_t r = 0; r < shape.rows; ++r)
                            for (std::int64_t n = 0; n < shape.columns; ++n) {
                                float& v = expected[static_cast<std::size_t>(r * shape.columns + n)];
                                float added = with_residual ? residual[static_cast<std::size_t>(r * ldr + n)] : 0.0f;
                                // fma rounds once for v × scale + added; a separate multiplication
                                // and addition would round twice and could differ in the last bit,
                                // which fails the exact comparison. Without a residual, added is
                                // 0.
                                if (with_scale)
                                    v = std::fma(v, scale[static_cast<std::size_t>(r)], added);
                                else
                                    v = added + v;
                            }
                        // The activation goes over the whole output in one call, so equality also
                        // requires that a value give the same result wherever it sits in the
                        // array.
                        if (activation == Activation::elu)
                            kernel->elu(expected.data(), expected.data(), static_cast<std::int64_t>(expected.size()));
                        if (activation == Activation::gelu)
                            kernel->gelu(expected.data(), expected.data(), static_cast<std::int64_t>(expected.size()));
                        ASSERT_EQ(c.run(pool, *kernel, epilogue), expected);
                    }
        }
    }
}

TEST(NarrowProductTest, EachColumnIsTheSameWhateverTheWidthAndThreads)
{
    Case whole({29, 3, 21, 300});
    runtime::ThreadPool one(1);
    runtime::ThreadPool four(4);
    std::vector<float> all = whole.run(four, product_kernel());
    EXPECT_EQ(whole.run(one, product_kernel()), all);
    // Columns [start, start + count) alone, read from the same input.
    for (auto [start, count] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {5, 11}, {17, 16}, {100, 200}}) {
        std::vector<float> part(static_cast<std::size_t>(whole.shape.rows * count));
        // Moving the input pointer by start while keeping the full width as row stride gives
        // column n of this call the input of column start + n. The range {100, 200} reads up to
        // input column 100 + 199 + 2 = 301, the last of 302.
        whole.packed().apply(one, whole.x.data() + start, whole.width(), count, part.data(), count);
        for (std::int64_t r = 0; r < whole.shape.rows; ++r)
            for (std::int64_t n = 0; n < count; ++n)
                ASSERT_EQ(part[static_cast<std::size_t>(r * count + n)],
                    all[static_cast<std::size_t>(r * whole.shape.columns + start + n)])
                    << "row " << r << ", column " << start + n;
    }
}

TEST(NarrowProductTest, PanelsOnTheCallingThreadMatchTheirRowsOfTheWhole)
{
    // 29 rows: four full panels and one of five rows.
    Case whole({29, 3, 21, 40});
    runtime::ThreadPool pool(3);
    std::vector<float> all = whole.run(pool, product_kernel());
    constexpr std::int64_t lanes = PackedProduct::panel_rows;
    for (auto [first, count] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {1, 2}, {3, 2}, {4, 1}}) {
        SCOPED_TRACE(::testing::Message() << count << " panels from " << first);
        // The last panel has fewer rows than lanes, so the count is cut at the end of the matrix:
        // {3, 2} gives min(12, 29 − 18) = 11 rows and {4, 1} gives min(6, 29 − 24) = 5.
        std::int64_t rows = std::min<std::int64_t>(count * lanes, whole.shape.rows - first * lanes);
        std::vector<float> part(static_cast<std::size_t>(count * lanes * whole.shape.columns), -1.0f);
        whole.packed().apply_panels(first, count, whole.x.data(), whole.width(), whole.shape.columns, part.data(),
            whole.shape.columns);
        auto from = all.begin() + first * lanes * whole.shape.columns;
        EXPECT_EQ(std::vector<float>(part.begin(), part.begin() + rows * whole.shape.columns),
            std::vector<float>(from, from + rows * whole.shape.columns));
    }
}

TEST(NarrowProductTest, RowsReadInPlaceMatchThePlainKernel)
{
    // a [rows, channels] at a row stride wider than a row, x [channels, columns].
    for (auto [rows, channels, columns] : {std::tuple<std::int64_t, std::int64_t, std::int64_t>{1, 1, 1}, {7, 64, 16},
             {16, 131, 64}, {13, 5, 23}}) {
        SCOPED_TRACE(::testing::Message() << rows << " rows, " << channels << " channels, " << columns << " columns");
        // The three extra values in each row are random too, not zero, so a kernel that stepped by
        // channels, or summed past a row's end, would give wrong sums.
        std::int64_t lda = channels + 3;
        std::vector<float> a = randomValues(static_cast<std::size_t>(rows * lda), 4);
        std::vector<float> x = randomValues(static_cast<std::size_t>(channels * columns), 5);
        auto run = [&](const ProductKernel& kernel) {
            std::vector<float> y(static_cast<std::size_t>(rows * columns), -1.0f);
            kernel.rows(a.data(), lda, rows, channels, x.data(), columns, columns, y.data(), columns);
            return y;
        };
        std::vector<float> plain = run(scalar_product_kernel());
        for (std::int64_t m = 0; m < rows; ++m)
            for (std::int64_t n = 0; n < columns; ++n) {
                double total = 0.0;
                for (std::int64_t c = 0; c < channels; ++c)
                    total += double(a[static_cast<std::size_t>(m * lda + c)]) * x[static_cast<std::size_t>(c * columns + n)];
                ASSERT_NEAR(plain[static_cast<std::size_t>(m * columns + n)], total, 1e-5 * std::sqrt(double(channels)));
            }
        if (const ProductKernel* avx2 = avx2_product_kernel()) {
            EXPECT_EQ(run(*avx2), plain);
        }
    }
}

TEST(NarrowProductTest, EluFollowsExpm1)
{
    std::vector<float> x;
    for (float v = -100.0f; v <= 3.0f; v += 0.0137f)
        x.push_back(v);
    // Both zeros, ±1e-8, where e^x rounds to 1 in float, and −87.5, where e^x lies just below the
    // smallest normal float. They come last, so just the full length covers them all.
    for (float v : {0.0f, -0.0f, -1e-8f, -1e-3f, 1e-8f, -87.5f})
        x.push_back(v);
    for (const ProductKernel* kernel : {&scalar_product_kernel(), avx2_product_kernel()}) {
        if (!kernel)
            continue;
        SCOPED_TRACE(kernel->name);
        // Odd lengths, so that the masked tail is covered too.
        for (std::size_t length : {x.size(), x.size() - 3, std::size_t(5)}) {
            std::vector<float> y(length);
            kernel->elu(x.data(), y.data(), static_cast<std::int64_t>(length));
            for (std::size_t i = 0; i < length; ++i) {
                double expected = x[i] > 0.0f ? x[i] : std::expm1(double(x[i]));
                ASSERT_NEAR(y[i], expected, 2e-7 + 2e-7 * std::fabs(expected)) << "at " << x[i];
            }
        }
    }
}

TEST(NarrowProductTest, GeluFollowsTheErrorFunction)
{
    std::vector<float> x;
    for (float v = -12.0f; v <= 12.0f; v += 0.00731f)
        x.push_back(v);
    // In size, 5.6568 and −5.6569 lie on either side of 4√2 ≈ 5.65685, so the argument of erf
    // falls just below 4 and just past −4. At 40 the expected result is the input itself, at −40
    // zero.
    for (float v : {0.0f, -0.0f, 1e-8f, -1e-8f, 5.6568f, -5.6569f, 40.0f, -40.0f})
        x.push_back(v);
    for (const ProductKernel* kernel : {&scalar_product_kernel(), avx2_product_kernel()}) {
        if (!kernel)
            continue;
        SCOPED_TRACE(kernel->name);
        // Three values are fewer than the eight floats of an AVX2 vector, so that length has no
        // full vector at all.
        for (std::size_t length : {x.size(), x.size() - 5, std::size_t(3)}) {
            std::vector<float> y(length);
            kernel->gelu(x.data(), y.data(), static_cast<std::int64_t>(length));
            for (std::size_t i = 0; i < length; ++i) {
                double v = x[i];
                double expected = 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
                ASSERT_NEAR(y[i], expected, 4e-7 * (1.0 + std::fabs(v))) << "at " << x[i];
            }
        }
    }
}

// Mostly addresses are compared, not contents: the choice must return the very same kernel object,
// also for the tables wider than AVX2.
TEST(ProductKernelTest, FollowsTheRuntimesCpuTable)
{
    EXPECT_STREQ(product_kernel_for(runtime::scalarKernels()).name, "scalar");
    EXPECT_EQ(&product_kernel_for(runtime::kernelsNoWiderThan("scalar")), &scalar_product_kernel());
    EXPECT_EQ(&product_kernel(), &product_kernel_for(runtime::kernels()));
    for (const runtime::KernelTable* wider : {runtime::avx2Kernels(), runtime::avxVnniKernels(), runtime::avx512Kernels()}) {
        if (wider) {
            EXPECT_EQ(&product_kernel_for(*wider), avx2_product_kernel()) << wider->name;
        }
    }
    // Both must be present or both absent, so that the product kernels and the runtime's table
    // agree on whether AVX2 is available.
    EXPECT_EQ(avx2_product_kernel() != nullptr, runtime::avx2Kernels() != nullptr);
}

}
}
