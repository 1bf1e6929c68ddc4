// Shape, element-wise, reduction, product, lookup and convolution operations.
#include "RuntimeTestSupport.h"

#include "LoadError.h"

#include "ops/Convolution.h"
#include "ops/Elementwise.h"
#include "ops/MatrixOps.h"
#include "ops/Random.h"
#include "ops/Reduction.h"
#include "ops/TensorOps.h"
#include "ops/WeightLoader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>

namespace velmio::runtime::ops {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// One pool of two threads, started on first use and shared by the tests that do not care about the
// thread count.
ThreadPool& testing_pool()
{
    static ThreadPool pool(2);
    return pool;
}

// Counts 0, 1, 2 and so on in row-major order, so a value tells its place: in a {2, 3, 4} tensor
// the element [i, j, k] is 12i + 4j + k.
Tensor iota(Shape shape)
{
    std::vector<float> values(static_cast<std::size_t>(elementCount(shape)));
    std::iota(values.begin(), values.end(), 0.0f);
    return fromFloats(values, std::move(shape));
}

// Returns the message of a TensorError, or an empty string when nothing was thrown, which then
// fails the substring checks. Exceptions of other types pass through and fail the test.
std::string errorOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const TensorError& error) {
        return error.what();
    }
    return "";
}

TEST(TensorOps, PermuteTransposeAndNarrowMoveValues)
{
    Tensor x = iota({2, 3, 4});
    // The result has shape {4, 3, 2}, and its element [i, j, k] is the source's [k, j, i], that is
    // 12k + 4j + i: hence 0, 12, 4, 16.
    EXPECT_THAT(toFloats(transpose(x, 0, 2)), ElementsAreArray({0.0f, 12.0f, 4.0f, 16.0f, 8.0f, 20.0f, 1.0f, 13.0f,
        5.0f, 17.0f, 9.0f, 21.0f, 2.0f, 14.0f, 6.0f, 18.0f, 10.0f, 22.0f, 3.0f, 15.0f, 7.0f, 19.0f, 11.0f, 23.0f}));
    Tensor p = permute(x, {1, 2, 0});
    EXPECT_EQ(p.shape(), (Shape{3, 4, 2}));
    // Takes index 2 of the first axis, which was the middle axis of x: 8 + j + 12k gives 8, 20, 9,
    // 21 and so on.
    EXPECT_THAT(toFloats(narrow(p, 0, 2, 1)), ElementsAre(8, 20, 9, 21, 10, 22, 11, 23));
    EXPECT_THAT(toFloats(narrow(x, -1, 1, 2)), ElementsAre(1, 2, 5, 6, 9, 10, 13, 14, 17, 18, 21, 22));
    // Start 3 plus length 2 reaches 5, one past the axis of 4.
    EXPECT_THAT(errorOf([&] { narrow(x, 2, 3, 2); }), HasSubstr("narrow"));
    EXPECT_THAT(errorOf([&] { transpose(x, 0, 3); }), HasSubstr("axis 3 out of range"));
    EXPECT_THAT(errorOf([&] { permute(x, {0, 0, 1}); }), HasSubstr("given twice"));
}

TEST(TensorOps, SqueezeUnsqueezeCatAndChunk)
{
    Tensor x = iota({2, 1, 3});
    EXPECT_EQ(squeeze(x, 1).shape(), (Shape{2, 3}));
    // Axis -1 counts in the result's rank, so the new axis goes at the very end.
    EXPECT_EQ(unsqueeze(x, -1).shape(), (Shape{2, 1, 3, 1}));
    EXPECT_THAT(errorOf([&] { squeeze(x, 0); }), HasSubstr("is not 1"));
    Tensor joined = cat({x, full({2, 2, 3}, -1.0f)}, 1);
    EXPECT_EQ(joined.shape(), (Shape{2, 3, 3}));
    EXPECT_THAT(toFloats(narrow(joined, 0, 1, 1)), ElementsAre(3, 4, 5, -1, -1, -1, -1, -1, -1));
    EXPECT_THAT(errorOf([&] { cat({x, iota({2, 1, 4})}, 1); }), HasSubstr("does not fit"));
    // Pieces have the rounded-up size, 7 / 3 giving 3, and the last one takes what is left: 3, 3
    // and 1.
    std::vector<Tensor> pieces = chunk(iota({7}), 3, 0);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_THAT(toFloats(pieces[2]), ElementsAre(6));
    EXPECT_THAT(toFloats(pieces[1]), ElementsAre(3, 4, 5));
}

TEST(TensorOps, BroadcastingArithmetic)
{
    Tensor a = iota({2, 1, 3});
    Tensor b = fromFloats({10, 20, 30, 40}, {4, 1});
    Tensor sum = add(a, b);
    // Shapes are aligned from the right: {2, 1, 3} with {4, 1} stretches the middle axis to 4 and
    // the last to 3. In the second batch 3, 4, 5 is added to 10, 20, 30 and 40 in turn.
    EXPECT_EQ(sum.shape(), (Shape{2, 4, 3}));
    EXPECT_THAT(toFloats(narrow(sum, 0, 1, 1)),
        ElementsAre(13, 14, 15, 23, 24, 25, 33, 34, 35, 43, 44, 45));
    EXPECT_THAT(toFloats(sub(fromFloats({1, 2}, {2}), fromFloats({3}, {1}))), ElementsAre(-2, -1));
    EXPECT_THAT(toFloats(mul(iota({2, 2}), fromFloats({2, 3}, {2}))), ElementsAre(0, 3, 4, 9));
    // A column over a row gives each pairing: 1/2, 1/4, 4/2, 4/4.
    EXPECT_THAT(toFloats(div(fromFloats({1, 4}, {2, 1}), fromFloats({2, 4}, {1, 2}))), ElementsAre(0.5, 0.25, 2, 1));
    EXPECT_THAT(toFloats(divScalar(mulScalar(addScalar(iota({2}), 1.0), 6.0), 3.0)), ElementsAre(2, 4));
    // Seen from the right, 3 meets 2 and neither is 1.
    EXPECT_THAT(errorOf([&] { add(iota({2, 3}), iota({2})); }), HasSubstr("do not broadcast"));
}

TEST(TensorOps, UnaryFunctions)
{
    Tensor x = fromFloats({-1.0f, 0.0f, 4.0f}, {3});
    EXPECT_THAT(toFloats(sqrt(fromFloats({4, 9}, {2}))), ElementsAre(2, 3));
    EXPECT_FLOAT_EQ(toFloats(exp(x))[0], std::exp(-1.0f));
    EXPECT_FLOAT_EQ(toFloats(sin(x))[2], std::sin(4.0f));
    EXPECT_FLOAT_EQ(toFloats(cos(x))[0], std::cos(-1.0f));
    EXPECT_FLOAT_EQ(toFloats(elu(x, 1.0f))[0], std::expm1(-1.0f));
    EXPECT_FLOAT_EQ(toFloats(elu(x, 1.0f))[2], 4.0f);
    // Pins the exact form of the function; the common tanh approximation gives about -0.1588 here
    // and would fail.
    EXPECT_FLOAT_EQ(toFloats(gelu(x))[0], -0.15865525f);  // −Φ(−1)
    EXPECT_FLOAT_EQ(toFloats(silu(x))[2], 4.0f / (1.0f + std::exp(-4.0f)));
    EXPECT_THAT(toFloats(square(x)), ElementsAre(1, 0, 16));
}

TEST(TensorOps, ReductionsKeepTheAxis)
{
    Tensor x = iota({2, 3});
    EXPECT_EQ(sum(x, 1).shape(), (Shape{2, 1}));
    EXPECT_THAT(toFloats(sum(x, 1)), ElementsAre(3, 12));
    EXPECT_THAT(toFloats(mean(x, 0)), ElementsAre(1.5, 2.5, 3.5));
    EXPECT_THAT(toFloats(max(x, -1)), ElementsAre(2, 5));
    // The first row holds its maximum twice, at 1 and 2, and the lower index must win; the second
    // has it at 0.
    Tensor ties = fromFloats({1, 3, 3, 0, -2, -1}, {2, 3});
    Tensor index = argmaxLast(ties);
    EXPECT_EQ(index.dtype(), DType::I64);
    EXPECT_EQ(index.shape(), (Shape{2}));
    EXPECT_THAT(toFloats(index), ElementsAre(1, 0));
    // The exponentials are 1, 3 and 0, so the shares are 1/4, 3/4 and an exact 0: minus infinity
    // masks an entry completely without producing a NaN.
    std::vector<float> soft = toFloats(softmaxLast(fromFloats({0.0f, std::log(3.0f), -INFINITY}, {3})));
    EXPECT_NEAR(soft[0], 0.25f, 1e-6f);
    EXPECT_NEAR(soft[1], 0.75f, 1e-6f);
    EXPECT_EQ(soft[2], 0.0f);
}

TEST(TensorOps, BatchedProductsBroadcastTheirBatch)
{
    Tensor a = iota({2, 2, 3});
    Tensor b = iota({3, 2});
    Tensor c = matmul(testing_pool(), a, b);
    EXPECT_EQ(c.shape(), (Shape{2, 2, 2}));
    // The first entry is 0·0 + 1·2 + 2·4 = 10; the single matrix b serves both batches of a.
    EXPECT_THAT(toFloats(c), ElementsAre(10, 13, 28, 40, 46, 67, 64, 94));
    Tensor bt = transpose(b, 0, 1);
    // The second factor is passed already transposed, so this must give the same numbers as the
    // plain product.
    EXPECT_THAT(toFloats(matmulTransposed(testing_pool(), a, bt)), ElementsAreArray(toFloats(c)));
    EXPECT_THAT(errorOf([&] { matmul(testing_pool(), a, iota({2, 2})); }), HasSubstr("inner widths"));
}

TEST(TensorOps, ProductsReadStridedViewsInPlaceAsTheirCopies)
{
    // A cache with room for 7 positions holding 5: rows contiguous, matrices 7 rows apart.
    seedThreadRandom(3);
    Tensor storage = randn({2, 3, 7, 4}, 1.0f);
    Tensor keys = storage.slice(2, 0, 5);
    // The copy packs the matrices 5 rows apart. A product that stepped through the view by its
    // shape rather than its strides would read the unused rows and differ from it.
    Tensor copy = contiguousF32(keys);
    ASSERT_FALSE(keys.isContiguous());
    ThreadPool four(4);
    // Run with two and with four threads, since the way work is divided must not change which rows
    // are read.
    for (ThreadPool* pool : {&testing_pool(), &four}) {
        Tensor q = randn({2, 3, 2, 4}, 1.0f);
        EXPECT_THAT(toFloats(matmulTransposed(*pool, q, keys)), ElementsAreArray(toFloats(matmulTransposed(*pool, q, copy))));
        Tensor weights = randn({2, 3, 2, 5}, 1.0f);
        EXPECT_THAT(toFloats(matmul(*pool, weights, keys)), ElementsAreArray(toFloats(matmul(*pool, weights, copy))));
        Tensor shared = randn({3, 1, 5}, 1.0f);  // broadcast over the view's leading axis
        EXPECT_THAT(toFloats(matmul(*pool, shared, keys)), ElementsAreArray(toFloats(matmul(*pool, shared, copy))));
        Tensor rows = storage.slice(3, 1, 3);  // rows narrower than the distance between them
        Tensor left = randn({2, 3, 2, 7}, 1.0f);
        EXPECT_THAT(toFloats(matmul(*pool, left, rows)), ElementsAreArray(toFloats(matmul(*pool, left, contiguousF32(rows)))));
    }
}

TEST(TensorOps, LargeProductsSplitOverThreadsAgree)
{
    ThreadPool four(4);
    ThreadPool one(1);
    seedThreadRandom(7);
    // One row and many rows are both tried, so that a split has to work with a single input row as
    // well. The 513 outputs do not divide evenly among four threads.
    for (Shape shape : {Shape{1, 300}, Shape{70, 300}}) {
        Tensor x = randn(shape, 1.0f);
        Linear linear(randn({513, 300}, 0.05f), randn({513}, 1.0f));
        std::vector<float> split = toFloats(linear.forward(four, x));
        std::vector<float> serial = toFloats(linear.forward(one, x));
        ASSERT_EQ(split.size(), serial.size());
        for (std::size_t i = 0; i < split.size(); ++i)
            ASSERT_NEAR(split[i], serial[i], 1e-4f) << i;
    }
}

TEST(TensorOps, LinearChecksWidths)
{
    Linear linear(iota({2, 3}), fromFloats({1, -1}, {2}));
    // The rows give 0·1 + 1·0 + 2·2 + 1 = 5 and 3·1 + 4·0 + 5·2 - 1 = 12.
    EXPECT_THAT(toFloats(linear.forward(testing_pool(), fromFloats({1, 0, 2}, {1, 3}))), ElementsAre(5, 12));
    EXPECT_THAT(errorOf([&] { linear.forward(testing_pool(), iota({1, 4})); }), HasSubstr("does not fit weight"));
    // The bias must have one entry per output, 2 here, not one per input.
    EXPECT_THAT(errorOf([&] { Linear(iota({2, 3}), iota({3})); }), HasSubstr("bias"));
}

TEST(TensorOps, EmbeddingRefusesIdsOutsideTheTable)
{
    Embedding table(iota({3, 2}));
    EXPECT_THAT(toFloats(table.forward(fromInts({2, 0}, {1, 2}))), ElementsAre(4, 5, 0, 1));
    // Id 3 is the first one past a table of 3 rows, so this checks the upper bound at its edge; -1
    // checks the lower.
    EXPECT_THAT(errorOf([&] { table.forward(fromInts({3}, {1})); }), HasSubstr("id 3 outside the table of 3 rows"));
    EXPECT_THAT(errorOf([&] { table.forward(fromInts({-1}, {1})); }), HasSubstr("id -1"));
}

TEST(TensorOps, ElementTypeConversions)
{
    Tensor x = fromFloats({1.5f, -2.0f, 65504.0f, 1e-7f}, {4});
    // 65504 is the largest finite half-precision value and must not become infinity. 1e-7 falls
    // among the subnormals, spaced 2^-24 apart, and rounds to 2^-23, about 1.19e-7.
    EXPECT_THAT(toFloats(toDType(x, DType::F16)), ElementsAre(1.5f, -2.0f, 65504.0f, 1.1920929e-07f));
    EXPECT_THAT(toFloats(toDType(fromFloats({1.0f, 3.0f}, {2}), DType::BF16)), ElementsAre(1.0f, 3.0f));
    // Conversion to integers cuts off the fraction instead of rounding: 2.9 becomes 2.
    Tensor ids = toDType(fromFloats({2.9f, -1.0f}, {2}), DType::I64);
    EXPECT_EQ(ids.dtype(), DType::I64);
    EXPECT_THAT(toFloats(ids), ElementsAre(2, -1));
}

TEST(TensorOps, SeededNormalNumbersRepeat)
{
    seedThreadRandom(99);
    std::vector<float> first = toFloats(randn({4000}, 2.0f));
    seedThreadRandom(99);
    EXPECT_EQ(toFloats(randn({4000}, 2.0f)), first);
    double total = 0.0, squares = 0.0;
    for (float value : first) {
        total += value;
        squares += value * value;
    }
    // With 4000 draws of deviation 2 the mean strays by about 0.03, so the margin of 0.15 is close
    // to five times that.
    EXPECT_NEAR(total / 4000.0, 0.0, 0.15);
    EXPECT_NEAR(std::sqrt(squares / 4000.0), 2.0, 0.15);
}

TEST(TensorOps, ConvolutionErrorsAreValues)
{
    Tensor x = iota({1, 4, 5});
    // The kernel expects 3 input channels and x has 4.
    EXPECT_THAT(errorOf([&] { conv1d(testing_pool(), x, iota({2, 3, 3}), std::nullopt, {}); }),
        HasSubstr("does not fit input"));
    // A kernel of 7 cannot fit into 5 time steps without padding.
    EXPECT_THAT(errorOf([&] { conv1d(testing_pool(), x, iota({2, 4, 7}), std::nullopt, {}); }),
        HasSubstr("shorter than the kernel span"));
    EXPECT_THAT(errorOf([&] { conv1d(testing_pool(), iota({4, 5}), iota({2, 4, 1}), std::nullopt, {}); }),
        HasSubstr("[batch, channels, time]"));
    // The transposed kernel leads with the input channels, so 3 does not match the 4 of x.
    EXPECT_THAT(errorOf([&] { convTranspose1d(testing_pool(), x, iota({3, 1, 3}), std::nullopt, {.groups = 2}); }),
        HasSubstr("does not fit input"));
    // Output channels are the weight's second axis times the groups, 1·2 = 2, so a bias of 3 is
    // refused.
    EXPECT_THAT(errorOf([&] { convTranspose1d(testing_pool(), x, iota({4, 1, 3}), iota({3}), {.groups = 2}); }),
        HasSubstr("bias of shape [3] does not fit 2 output channels"));
    // (10 + 2·1 - 3) / 2 rounds down to 4, plus 1 makes 5.
    EXPECT_EQ(conv1dLength(10, 3, {.padding = 1, .stride = 2}), 5);
    // (4 - 1)·5 - 2·2 + (10 - 1) + 1 + 1 = 22.
    EXPECT_EQ(convTranspose1dLength(4, 10, {.padding = 2, .outputPadding = 1, .stride = 5}), 22);
}

TEST(WeightLoaderTest, NamesTheTensorItRefuses)
{
    testing::TemporaryFolder folder;
    // Two floats fill bytes 0 to 8 and one 64-bit integer bytes 8 to 16, which is why 16 bytes of
    // data follow the header.
    std::string header = R"({"a.b.weight":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                         R"("a.ids":{"dtype":"I64","shape":[1],"data_offsets":[8,16]}})";
    auto bytes = std::make_shared<const std::string>(testing::safetensorsBytes(header, std::string(16, '\0')));
    auto file = std::make_shared<const SafetensorsFile>(SafetensorsFile::parse(bytes, "voice.safetensors"));
    WeightLoader loader(file, "a");
    // Prefixes are joined with dots, so "a", "b" and "weight" find a.b.weight; the messages below
    // must show that full name.
    EXPECT_EQ(loader.pushPrefix("b").get("weight", {2}).shape(), (Shape{2}));
    EXPECT_EQ(errorOf([&] { loader.get("missing", {2}); }), "cannot find tensor a.missing");
    EXPECT_EQ(errorOf([&] { loader.pushPrefix("b").get("weight", {3}); }),
        "shape mismatch for a.b.weight, expected [3], got [2]");
    EXPECT_THAT(errorOf([&] { loader.get("ids", {1}); }), HasSubstr("not a float type"));
    // A missing optional tensor is an empty result, not an error.
    EXPECT_FALSE(loader.getOptional("bias", {2}).has_value());
}

TEST(SafetensorsBuffer, ParsesFromMemoryAndNamesDTypes)
{
    auto parse = [](const std::string& dtype) {
        // The tensor takes 4 bytes, which suits I32 as well as F32, so I32 below is refused for
        // its type and not for its size.
        std::string header = R"({"t":{"dtype":")" + dtype + R"(","shape":[1],"data_offsets":[0,4]}})";
        auto bytes = std::make_shared<const std::string>(testing::safetensorsBytes(header, std::string(4, '\0')));
        return SafetensorsFile::parse(bytes, "in-memory");
    };
    EXPECT_EQ(parse("F32").entries().size(), 1u);
    auto message = [&](const std::string& dtype) {
        try {
            parse(dtype);
        } catch (const LoadError& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    // A type the format knows but the parser does not support gets a different message from a name
    // that is no element type at all.
    EXPECT_THAT(message("I32"), HasSubstr("dtype \"I32\" is not supported"));
    EXPECT_THAT(message("Q7"), HasSubstr("dtype \"Q7\" is not a safetensors element type"));
    // Three bytes are fewer than the 8-byte header length a safetensors file starts with.
    auto shortBytes = std::make_shared<const std::string>("abc");
    EXPECT_THROW(SafetensorsFile::parse(shortBytes, "short"), LoadError);
}

}
}
